/*
 * Tests the service log from the text of a line down to the file it lands in. Formatting and
 * escaping are checked as plain functions, while the log calls are checked by reading the real
 * file back. Those tests append to one shared log, so each remembers the size beforehand and looks
 * only at what was added. The last test opens files of its own to check which kinds of path are
 * refused.
 */
#include "service_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "platform/file_append.h"
#include "platform/folders.h"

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

// Valid printable UTF-8 passes through unchanged, and each byte of anything else becomes \x and
// two hex digits, so the cut-off pair e2 82 turns into eight characters. A backslash is left
// alone, as the first case shows. The s suffix keeps the text after the embedded NUL, which a
// plain literal would lose.
TEST(ServiceLog, EscapesWhatIsNotPrintableText) {
    using namespace std::string_literals;
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ASCII, C:\\ProgramData\\x", "plain ASCII, C:\\ProgramData\\x"},
        {"a\nb\r\nc\td", "a\\x0ab\\x0d\\x0ac\\x09d"},
        {"before\0after"s, "before\\x00after"},
        {"del\x7f", "del\\x7f"},
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x92",
         "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x92"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\x80", "\\xc0\\x80"},                    // overlong NUL
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
        {"cut \xe2\x82", "cut \\xe2\\x82"},            // truncated sequence
        {"c1 \xc2\x85 next", "c1 \\xc2\\x85 next"},    // NEL, a C1 control
        {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\xe2\\x80\\xa8 ps \\xe2\\x80\\xa9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_for_log(c.in), c.out) << c.out;
}

TEST(ServiceLog, EveryCallIsExactlyOneStampedLine) {
    using namespace std::string_literals;
    size_t before = read_log().size();
    log("Response: %s", "ERROR|line one\r\nline two");
    log_text("Received command: PING\n[2026-01-01 00:00:00] forged\0hidden"s);
    log("value %d", 42);
    std::string added = read_log().substr(before);
    // In these raw strings \\x0d matches a backslash followed by x0d, the escaped form, not a real
    // CR. regex_match has to cover all the added text, so a fourth line or an unescaped break
    // fails.
    std::regex expected(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Response: ERROR\|line one\\x0d\\x0aline two\n)"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] Received command: PING\\x0a\[2026-01-01 )"
        R"(00:00:00\] forged\\x00hidden\n)"
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] value 42\n)");
    EXPECT_TRUE(std::regex_match(added, expected)) << added;
}

TEST(ServiceLog, KeepsVeryLongMessagesWhole) {
    size_t before = read_log().size();
    std::string big(20000, 'x');
    log("%s", big.c_str());
    // The stamp "[2026-01-02 03:04:05] " takes 22 characters and the line feed one more, so 20000
    // characters add 20023 bytes.
    EXPECT_EQ(read_log().size() - before, 22 + big.size() + 1);
}

// The log is opened once, without following a name someone may have planted
// in its place.
TEST(ServiceLog, OpensOnlyAPlainFileOfItsOwn) {
    std::string folder = platform::data_folder();
    std::string target = folder + "/target.txt";
    std::ofstream(target) << "someone else's file\n";
    std::string link = folder + "/symlinked.log";
    std::string hard = folder + "/hardlinked.log";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Unlike the symlink, a hard link is itself a regular file; what gives it away is that the
    // file now has two names.
    ASSERT_EQ(::link(target.c_str(), hard.c_str()), 0);
    EXPECT_EQ(platform::AppendFile::open(link), nullptr);
    EXPECT_EQ(platform::AppendFile::open(hard), nullptr);
    EXPECT_EQ(platform::AppendFile::open(folder), nullptr);

    std::string own = folder + "/own.log";
    auto file = platform::AppendFile::open(own);
    ASSERT_NE(file, nullptr);
    file->append("one\n");
    file->append("two\n");
    // Read while the AppendFile is still open, so both lines must have reached the file without
    // waiting for it to be closed.
    std::ifstream in(own);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "one\ntwo\n");
}

}  // namespace
}  // namespace tirn::service
