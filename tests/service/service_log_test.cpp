#include "service_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace tirn::service {
namespace {

std::string read_log() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ServiceLog, StampsEachLineWithTheLocalTime) {
    EXPECT_EQ(format_log_line(2026, 1, 2, 3, 4, 5, "Pipe server started"),
              "[2026-01-02 03:04:05] Pipe server started\n");
}

TEST(ServiceLog, AppendsFormattedLinesAndKeepsEmbeddedLineBreaks) {
    size_t before = read_log().size();
    log("Response: %s", "ERROR|line one\r\nline two");
    log("value %d", 42);
    std::string added = read_log().substr(before);
    // Only the first physical line of a message carries the time stamp.
    std::regex expected(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Response: ERROR\|line one\r\nline two\n)"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] value 42\n)");
    EXPECT_TRUE(std::regex_match(added, expected)) << added;
}

TEST(ServiceLog, KeepsVeryLongMessagesWhole) {
    size_t before = read_log().size();
    std::string big(20000, 'x');
    log("%s", big.c_str());
    EXPECT_EQ(read_log().size() - before, 22 + big.size() + 1);
}

}  // namespace
}  // namespace tirn::service
