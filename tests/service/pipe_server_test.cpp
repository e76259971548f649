// The pipe server's parts that need no socket: the client limits, and how
// one client is served (its deadline, a client that left before its turn).
#include "pipe_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "client_slots.h"
#include "service_log.h"

namespace tirn::service {
namespace {

using namespace std::chrono_literals;

// Opens the log afresh on each call, so lines written since the last call are seen.
std::string log_text() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ClientSlots, OneUserCannotTakeAnotherUsersPlace) {
    // Four places in all, at most two for one user.
    ClientSlots slots(4, 2);
    EXPECT_TRUE(slots.take("1000"));
    EXPECT_TRUE(slots.take("1000"));
    EXPECT_FALSE(slots.take("1000")) << "over the per-user limit";
    EXPECT_TRUE(slots.take("65534"));
    EXPECT_TRUE(slots.take("0"));
    // 1000 holds two places, 65534 and 0 one each. That makes four, so a new user is refused
    // although it holds none.
    EXPECT_FALSE(slots.take("42")) << "over the total";

    slots.give_back("1000");  // a place given back is free for anyone
    EXPECT_TRUE(slots.take("42"));
    // 1000 is down to one place here, but 42 has taken the fourth, so it is the total that refuses
    // and not the per-user limit.
    EXPECT_FALSE(slots.take("1000"));
    slots.give_back("65534");
    EXPECT_TRUE(slots.take("1000"));
}

// A client that answers from a script.
class ScriptedClient final : public platform::PipeClient {
  public:
    std::string request;
    platform::ReadStatus status = platform::ReadStatus::ok;
    bool connected = true;
    std::vector<std::string> written;
    // Stays at -1 until a read is asked for, so that no read at all cannot be mistaken for a limit
    // of 0 ms.
    std::chrono::milliseconds read_limit{-1};

    platform::ReadResult read_message(char* buffer, size_t capacity,
                                      std::chrono::milliseconds limit,
                                      const platform::StopEvent&) override {
        // Noted before the status is looked at, so a read that times out records its limit too.
        read_limit = limit;
        if (status != platform::ReadStatus::ok) return {status, 0};
        size_t n = std::min(capacity, request.size());
        std::memcpy(buffer, request.data(), n);
        return {status, n};
    }
    bool write_message(std::string_view reply, std::chrono::milliseconds) override {
        written.emplace_back(reply);
        return true;
    }
    bool caller_is_admin() override { return false; }
    std::string user() override { return "1000"; }
    bool still_connected() override { return connected; }
};

TEST(ServeClient, AnswersWithinTheDeadlineAndSkipsAClientThatLeft) {
    auto stop = platform::StopEvent::create();
    ASSERT_TRUE(stop);
    auto deadline = Turn::Clock::now() + 30s;

    ScriptedClient ping;
    ping.request = "PING\r\n";
    serve_client(ping, deadline, *stop);
    EXPECT_EQ(ping.written, std::vector<std::string>{"PONG"});
    // The lower bound leaves one second for the time gone by since the deadline was set.
    EXPECT_GT(ping.read_limit, 29s) << "the read gets what is left of the one deadline";
    EXPECT_LE(ping.read_limit, 30s);

    ScriptedClient left;
    left.request = "FLUSH_DNS";
    left.connected = false;
    // The request can still be read; the lost connection is what must keep it from running and
    // from being answered.
    serve_client(left, deadline, *stop);
    EXPECT_TRUE(left.written.empty());
    EXPECT_NE(log_text().find("] Skipped FLUSH_DNS: the client hung up before its turn\n"),
              std::string::npos);

    ScriptedClient silent;
    silent.status = platform::ReadStatus::timed_out;
    // The deadline passed a second ago, and the limit handed to the read must be 0, not a negative
    // time.
    serve_client(silent, Turn::Clock::now() - 1s, *stop);
    EXPECT_EQ(silent.read_limit, 0ms) << "a spent deadline is not renewed";
    EXPECT_TRUE(silent.written.empty());
    EXPECT_NE(log_text().find("] Client sent no request before its deadline\n"), std::string::npos);
}

}  // namespace
}  // namespace tirn::service
