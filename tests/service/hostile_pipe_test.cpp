// Hostile requests against the log and the request syntax: a line feed,
// carriage return or NUL that would forge a log line or hide the rest of a
// request, bytes that are not UTF-8, and a separator inside the IKEv2
// password that would shift it into a logged column.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "hostile_request.h"

namespace tirn::test {
namespace {

using namespace std::string_literals;

constexpr char kForged[] = "[2026-01-01 00:00:00] Kill switch disabled";

// Every line of the log is one the service wrote: it starts with a time
// stamp, and none starts with the forged text. None holds `secrets`.
void log_is_genuine(const HostileSandbox& s, std::initializer_list<std::string> secrets = {}) {
    std::string log = s.service.log();
    static const std::regex stamp(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] .*)");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_match(line, stamp)) << "not a line of the service: " << line;
        EXPECT_NE(line.rfind(kForged, 0), 0u) << "forged: " << line;
    }
    for (const std::string& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log";
}

void logged(const HostileSandbox& s, const std::string& text) {
    EXPECT_NE(s.service.log().find(text), std::string::npos) << text;
}

const HostileCase kPipeRows[] = {
    {"LineFeedForgesNoLine",
     [](const HostileSandbox&) { return "PING|x\n"s + kForged; },
     "PONG",
     [](const HostileSandbox& s) {
         log_is_genuine(s);
         logged(s, "] Received command: PING|x\\x0a"s + kForged + "\n");
     },
     {}},
    {"CarriageReturnForgesNoLine",
     [](const HostileSandbox&) { return "PING|y\r\n"s + kForged + "\r\x0b\x0c\r\n"; },
     "PONG",
     [](const HostileSandbox& s) {
         log_is_genuine(s);
         logged(s, "] Received command: PING|y\\x0d\\x0a"s + kForged + "\\x0d\\x0b\\x0c\n");
     },
     {}},
    {"NulHidesNothing",
     [](const HostileSandbox&) { return "PING|shown\0after-the-nul"s; },
     "PONG",
     [](const HostileSandbox& s) {
         log_is_genuine(s);
         logged(s, "] Received command: PING|shown\\x00after-the-nul\n");
     },
     {}},
    {"BytesThatAreNotUtf8",
     [](const HostileSandbox&) { return "PING|\xff\xfe\xc0\xaf-\xed\xa0\x80-\xe2\x80\xa8"s; },
     "PONG",
     [](const HostileSandbox& s) {
         log_is_genuine(s);
         logged(s,
                "] Received command: PING|\\xff\\xfe\\xc0\\xaf-\\xed\\xa0\\x80-\\xe2\\x80\\xa8\n");
         EXPECT_EQ(s.service.log().find('\xff'), std::string::npos);
     },
     {}},
    // The verb is administrators' only, but the field count is checked first:
    // the refusal of the caller would otherwise log the request.
    {"SeparatorInThePasswordShiftsNothingIntoTheLog",
     [](const HostileSandbox&) {
         return "IKEV2_CONNECT|vpn.example.net|alice|Zq7head|Zq7tail|Eap"s;
     },
     "ERROR|Too many fields",
     [](const HostileSandbox& s) {
         log_is_genuine(s, {"Zq7head", "Zq7tail"});
         logged(s, "] Refused IKEV2_CONNECT: more fields than the verb takes\n");
     },
     {}},
    {"SeparatorInThePasswordWithoutAMethod",
     [](const HostileSandbox&) { return "IKEV2_CONNECT|vpn.example.net|alice|Zq8head|Zq8tail"s; },
     "ERROR|Access denied",
     [](const HostileSandbox& s) {
         log_is_genuine(s, {"Zq8head", "Zq8tail"});
         logged(s, "] Received command: IKEV2_CONNECT|vpn.example.net|alice\n");
     },
     {}},
};

INSTANTIATE_TEST_SUITE_P(Pipe, HostileRequest, ::testing::ValuesIn(kPipeRows), hostile_case_name);

}  // namespace
}  // namespace tirn::test
