/*
 * Sends request lines through the dispatcher and checks the reply, what reaches the log and
 * whether the handler ran. Most rule checks use a small table whose handlers echo their fields;
 * calls that pass no table go to the service's own commands. The tests share one log file and one
 * operations lock, so a check on the log either looks for a specific line or reads only what was
 * added since a noted size. Refusing operations cannot be undone, so that test runs in a child
 * process.
 */
#include "dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "service_log.h"

namespace tirn::service {
namespace {

// The file is read afresh on each call, and one that cannot be opened gives an empty string.
std::string log_text() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A handler that shows what it was given, so rules and defaults are visible.
std::string echo(const Args& args) {
    // Field 0 is the verb, so the echo starts at field 1. A field that is there but failed its
    // rule prints as "<absent>", which is how "OPEN|53;x" becomes "GOT|<absent>".
    std::string out = "GOT";
    for (size_t i = 1; i < args.field_count(); ++i)
        out += "|" + std::string(args.get(i).value_or("<absent>"));
    return out;
}

using enum ArgRule;
// Field counts include the verb: NEEDS2 asks for 3, itself and two arguments. In SECRET the 3 is
// the index of the credential, counted from the verb at 0, and the closing 5 is the most fields it
// takes. OPEN sets no such maximum and lets an extra field through.
constexpr Command kTestTable[] = {
    {"OPEN", 1, Access::anyone, rules({port_list}), 0, echo},
    {"NEEDS2", 3, Access::anyone, rules({adapter_name, dns_server_list}), 0, echo},
    {"ADMIN", 1, Access::administrator, rules({}), 0, echo},
    {"SECRET", 2, Access::anyone, rules({any, any, credential, any}), 3, echo, 5},
};

struct Case {
    const char* request;
    Caller caller;
    const char* reply;
};

class Dispatch : public ::testing::TestWithParam<Case> {};

TEST_P(Dispatch, AppliesTheTableRules) {
    EXPECT_EQ(dispatch(GetParam().request, GetParam().caller, kTestTable), GetParam().reply);
}

// A bad field is treated by whether it is required. OPEN needs only its verb, so a bad port list
// reads as absent and the handler still runs; NEEDS2 needs both arguments, so a bad adapter name
// gets the same reply as an unknown verb.
INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        Case{"OPEN", Caller::user, "GOT"},
        Case{"OPEN|53,1194|extra", Caller::user, "GOT|53,1194|extra"},
        Case{"OPEN|53;x", Caller::user, "GOT|<absent>"},  // failed optional arg reads absent
        Case{"OPEN\r\n\r\n", Caller::user, "GOT"},
        Case{"open", Caller::user, "ERROR|Unknown command: open"},
        Case{"", Caller::user, "ERROR|Unknown command: "},
        Case{"\r\n", Caller::user, "ERROR|Unknown command: "},
        Case{"NEEDS2|Ethernet", Caller::user, "ERROR|Unknown command: NEEDS2"},
        Case{"NEEDS2|Eth\"ernet|1.1.1.1", Caller::user, "ERROR|Unknown command: NEEDS2"},
        Case{"NEEDS2|Ethernet|1.1.1.1", Caller::user, "GOT|Ethernet|1.1.1.1"},
        Case{"ADMIN", Caller::user, "ERROR|Access denied"},
        Case{"ADMIN", Caller::administrator, "GOT"}));

// The handler must still receive the secret in full; only the log line is cut. The newline right
// after "alice" in the expected text shows that the later "Eap" field is left out too.
TEST(DispatchLog, LogsTheTrimmedRequestWithoutTheSecretField) {
    EXPECT_EQ(dispatch("SECRET|vpn.example.net|alice|hunter2|Eap\r\n", Caller::user, kTestTable),
              "GOT|vpn.example.net|alice|hunter2|Eap");
    std::string log = log_text();
    EXPECT_NE(log.find("Received command: SECRET|vpn.example.net|alice\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

// A separator inside the secret shifts its tail into a later column: with
// more fields than the verb takes the request is refused before anything
// of it is logged; with exactly as many, nothing after the secret is logged.
TEST(DispatchLog, ASeparatorInTheSecretNeverPutsItInTheLog) {
    // Only text added after this point is searched, so lines from other tests cannot affect the
    // result.
    size_t before = log_text().size();
    // The split secret makes six fields where SECRET takes five.
    EXPECT_EQ(
        dispatch("SECRET|vpn.example.net|alice|correct|horse-tail|Eap", Caller::user, kTestTable),
        reply::kTooManyFields);
    // Five fields are allowed, so the handler runs with "staple-tail" in the last column. The log
    // has to stop before field 3, since hiding that field alone would show the tail.
    EXPECT_EQ(
        dispatch("SECRET|vpn.example.net|alice|battery|staple-tail", Caller::user, kTestTable),
        "GOT|vpn.example.net|alice|battery|staple-tail");
    // The service's own row, as an administrator (the verb is theirs only).
    EXPECT_EQ(dispatch("IKEV2_CONNECT|vpn.example.net|alice|tr0ub4dor|and-3-tail|Eap",
                       Caller::administrator),
              reply::kTooManyFields);
    // Asks for the loggable form directly, so no handler of the real table is run.
    EXPECT_EQ(loggable_request("IKEV2_CONNECT|vpn.example.net|alice|tr0ub4dor|and-3-tail",
                               command_table()),
              "IKEV2_CONNECT|vpn.example.net|alice");

    std::string added = log_text().substr(before);
    for (const char* secret :
         {"correct", "horse-tail", "battery", "staple-tail", "tr0ub4dor", "and-3-tail"})
        EXPECT_EQ(added.find(secret), std::string::npos) << secret << " in\n" << added;
    EXPECT_NE(added.find("] Refused SECRET: more fields than the verb takes\n"), std::string::npos)
        << added;
    EXPECT_NE(added.find("] Received command: SECRET|vpn.example.net|alice\n"), std::string::npos);
}

// A request from a pipe client: the handler runs only if the client is still
// there when the lock is taken, and the wait for the lock ends at the deadline.
TEST(DispatchTurn, SkipsAClientThatLeftAndGivesUpAtTheDeadline) {
    // Static, so that the handler can count without capturing anything.
    static int runs = 0;
    constexpr Command kCounting[] = {{"COUNT", 1, Access::anyone, rules({}), 0, [](const Args&) {
                                          ++runs;
                                          return std::string("COUNTED");
                                      }}};
    // With no deadline to run into, only the client's absence can stop this request.
    Turn gone{Turn::Clock::time_point::max(), [] { return false; }};
    EXPECT_EQ(dispatch("COUNT", Caller::user, gone, kCounting), std::nullopt);
    EXPECT_EQ(runs, 0);
    EXPECT_NE(log_text().find("] Skipped COUNT: the client hung up before its turn\n"),
              std::string::npos);

    Turn here{Turn::Clock::now() + std::chrono::milliseconds(200), [] { return true; }};
    // This thread keeps the lock, so the dispatch has to wait on another one until its 200 ms are
    // over.
    std::unique_lock held(operations_lock());
    auto waiting = std::async(std::launch::async,
                              [&] { return dispatch("COUNT", Caller::user, here, kCounting); });
    EXPECT_EQ(waiting.get(), std::optional<std::string>(reply::kBusy));
    held.unlock();
    EXPECT_EQ(runs, 0);
    // The deadline has passed by now, but the lock is free, so the request still runs: the
    // deadline limits the waiting and not the work.
    EXPECT_EQ(dispatch("COUNT", Caller::user, here, kCounting),
              std::optional<std::string>("COUNTED"));
}

// Once the stop sequence has begun, a request that gets the lock is refused
// and runs nothing (in a child process: the refusal is for good).
TEST(DispatchTurnDeathTest, RefusesEveryRequestOnceTheStopBegan) {
    // This style starts the test program anew for the child instead of carrying on from a fork,
    // which matters once other tests have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if both verbs were refused and the refusal
    // was logged. The parent's dispatcher keeps working for the tests that follow.
    EXPECT_EXIT(
        {
            refuse_operations();
            bool refused =
                dispatch("PING", Caller::user) == reply::kStopping &&
                dispatch("SPLIT_SET_METRIC|5", Caller::administrator) == reply::kStopping;
            std::exit(refused && log_text().find("] Refused PING: the service is stopping\n") !=
                                     std::string::npos
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(DispatchLog, LogsRefusalsOfAdministratorVerbs) {
    dispatch("ADMIN", Caller::user, kTestTable);
    EXPECT_NE(log_text().find("Refused ADMIN: the caller is not an administrator"),
              std::string::npos);
}

TEST(CommandTable, PingAndTheMetricVerb) {
    EXPECT_EQ(dispatch("PING", Caller::user), "PONG");
    EXPECT_EQ(dispatch("PING|extra|fields", Caller::user), "PONG");
    EXPECT_EQ(dispatch("SPLIT_SET_METRIC|5", Caller::user), "ERROR|Access denied");
    EXPECT_EQ(dispatch("SPLIT_SET_METRIC|5", Caller::administrator), "OK");
    EXPECT_EQ(dispatch("SPLIT_SET_METRIC", Caller::administrator),
              "ERROR|Unknown command: SPLIT_SET_METRIC");
}

// Lookup is case-sensitive, as the "open" case above shows, so a verb with a small letter would
// not match its upper-case request. Each pair of rows is compared once.
TEST(CommandTable, EveryVerbIsUniqueAndUpperCase) {
    auto table = command_table();
    for (size_t i = 0; i < table.size(); ++i) {
        for (char c : table[i].verb)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'));
        // The verb itself counts as a field, so no row can ask for fewer than one.
        EXPECT_GE(table[i].min_fields, 1u);
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_NE(table[i].verb, table[j].verb);
    }
}

TEST(CapReply, CutsAt8191) {
    std::string long_reply(9000, 'r');
    EXPECT_EQ(cap_reply(long_reply).size(), 8191u);
    EXPECT_EQ(cap_reply("OK"), "OK");
}

}  // namespace
}  // namespace tirn::service
