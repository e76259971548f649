/*
 * Checks three parts of the dial-up helper's text interface: argument parsing, reading the
 * password from a byte source, and formatting numbered errors. The first two are table-driven:
 * each row becomes its own test, which compares acceptance first and then the error text or the
 * password. The password tests never touch a real stream, because FakeInput supplies a callback
 * that controls how the bytes arrive and when reading fails. No test changes shared state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helper_cli.h"
#include "protocol/vpn_helper_protocol.h"

namespace tirn::vpn_helper {
namespace {

namespace proto = protocol::vpn_helper;

struct ArgsCase {
    // Becomes the suffix of the generated test name, so it must be unique in its table and hold
    // only characters GoogleTest accepts there.
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    // Matched as a substring. An empty string here would match any message, so a refusal row needs
    // real text.
    std::string errorPart;  // for refusals
};

class ParseArgumentsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgumentsTest, AcceptsOnlyTheFourCallsOnTheProfile) {
    const ArgsCase& c = GetParam();
    const Parsed parsed = parseArguments(c.args);
    EXPECT_EQ(parsed.invocation.has_value(), c.accepted) << parsed.error;
    if (!c.accepted) {
        // Looking for a fragment ties the refusal to the expected rule, so a row refused for
        // another reason still fails.
        EXPECT_NE(parsed.error.find(c.errorPart), std::string::npos) << parsed.error;
    }
}

const std::string kEntry = proto::kEntryName;

// The "takes N" counts leave out the verb: connect takes entry, server, user and an empty password
// field, so the row ending at "alice" has only 3 of 4. An empty user is accepted for connect but
// refused for store-credentials. In UserNotUtf8, \xC3 opens a two-byte sequence that "(" cannot
// continue.
INSTANTIATE_TEST_SUITE_P(
    Calls, ParseArgumentsTest,
    testing::Values(
        ArgsCase{"Connect", {"connect", kEntry, "vpn.tirnvpn.test", "alice", ""}, true, ""},
        ArgsCase{"ConnectIpv6Server", {"connect", kEntry, "2001:db8::1", "alice", ""}, true, ""},
        ArgsCase{"ConnectWithoutUser", {"connect", kEntry, "203.0.113.5", "", ""}, true, ""},
        ArgsCase{
            "ConnectUnicodeUser", {"connect", kEntry, "h.test", "j\xC3\xBCrgen", ""}, true, ""},
        ArgsCase{"Status", {"status", kEntry}, true, ""},
        ArgsCase{"Disconnect", {"disconnect", kEntry}, true, ""},
        ArgsCase{"Store", {"store-credentials", kEntry, "h.test", "alice"}, true, ""},
        ArgsCase{"Nothing", {}, false, "no call"},
        ArgsCase{"UnknownVerb", {"dial", kEntry}, false, "unknown call: dial"},
        ArgsCase{"VerbCase", {"Connect", kEntry, "h.test", "alice", ""}, false, "unknown"},
        ArgsCase{"PasswordOnCommandLine",
                 {"connect", kEntry, "h.test", "alice", "secret"},
                 false,
                 "password field must be empty"},
        ArgsCase{"PasswordFieldMissing", {"connect", kEntry, "h.test", "alice"}, false, "takes 4"},
        ArgsCase{"StatusExtra", {"status", kEntry, "h.test"}, false, "takes 1"},
        ArgsCase{"StoreWithPassword",
                 {"store-credentials", kEntry, "h.test", "a", "pw"},
                 false,
                 "takes 3"},
        ArgsCase{"OtherEntry", {"disconnect", "Office VPN"}, false, "the only entry"},
        ArgsCase{"EntryCase", {"status", "tirnvpn_ikev2"}, false, "the only entry"},
        ArgsCase{
            "ServerWithSpace", {"connect", kEntry, "h.test x", "alice", ""}, false, "host name"},
        ArgsCase{
            "ServerWithQuote", {"connect", kEntry, "h.test\"", "alice", ""}, false, "host name"},
        ArgsCase{"EmptyServer", {"connect", kEntry, "", "alice", ""}, false, "host name"},
        ArgsCase{"LongServer",
                 {"connect", kEntry, std::string(254, 'a'), "alice", ""},
                 false,
                 "host name"},
        ArgsCase{"UserWithLineFeed", {"connect", kEntry, "h.test", "a\nb", ""}, false, "user"},
        ArgsCase{"UserNotUtf8", {"connect", kEntry, "h.test", "\xC3(", ""}, false, "user"},
        ArgsCase{
            "LongUser", {"connect", kEntry, "h.test", std::string(257, 'u'), ""}, false, "user"},
        ArgsCase{"StoreWithoutUser",
                 {"store-credentials", kEntry, "h.test", ""},
                 false,
                 "needs a user name"}),
    [](const auto& row) { return std::string(row.param.name); });

// Feeds `input` in chunks of at most `chunk` bytes and counts what was read.
struct FakeInput {
    std::string input;
    // One byte per read by default, so line ends and multi-byte characters arrive split across
    // calls.
    size_t chunk = 1;
    bool fails = false;
    size_t consumed = 0;

    // The returned callback keeps a pointer to this object, which must stay alive and in place
    // while it is used.
    ByteReader reader() {
        return [this](char* buffer, size_t count) -> std::ptrdiff_t {
            if (fails) return -1;
            // consumed never passes the input's size, so the subtraction cannot wrap. Once
            // everything is read, n is 0, which signals the end of input.
            const size_t n = std::min({count, chunk, input.size() - consumed});
            input.copy(buffer, n, consumed);
            consumed += n;
            return static_cast<std::ptrdiff_t>(n);
        };
    }
};

struct LineCase {
    const char* name;
    std::string input;
    bool accepted;
    // Compared only for accepted rows; refused ones leave it empty.
    std::string password;
};

class PasswordLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(PasswordLineTest, ReadsOneLineOfUtf8) {
    const LineCase& c = GetParam();
    FakeInput in{c.input};
    std::string error;
    const std::optional<std::string> line = readPasswordLine(in.reader(), &error);
    // Must be an ASSERT: after a mismatch the checks below would judge a row by the wrong branch.
    ASSERT_EQ(line.has_value(), c.accepted) << error;
    if (line) {
        EXPECT_EQ(*line, c.password);
    } else if (!c.input.empty()) {
        // A refusal never echoes what it read.
        EXPECT_EQ(error.find(c.input.substr(0, 4)), std::string::npos) << error;
    }
}

// AtTheLimit shows that the line ending does not count towards kMaxPasswordBytes. NulByte passes
// its length of 6 because a plain literal would end at the zero byte. \xC0\xAF is an overlong "/"
// and \xED\xA0\x80 encodes a surrogate; strict UTF-8 forbids both. A carriage return is dropped
// only as part of the line ending, not inside the text.
INSTANTIATE_TEST_SUITE_P(
    Lines, PasswordLineTest,
    testing::Values(LineCase{"LineFeed", "s3cret\n", true, "s3cret"},
                    LineCase{"CarriageReturnLineFeed", "s3cret\r\n", true, "s3cret"},
                    LineCase{"NoLineEnd", "s3cret", true, "s3cret"},
                    LineCase{"Empty", "", true, ""}, LineCase{"EmptyLine", "\n", true, ""},
                    LineCase{"SpacesAndQuotesKept", " a \"b\" \\c' \n", true, " a \"b\" \\c' "},
                    LineCase{"Utf8", "p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91\n", true,
                             "p\xC3\xA4ss\xE2\x82\xAC\xF0\x9F\x94\x91"},
                    LineCase{"AtTheLimit", std::string(proto::kMaxPasswordBytes, 'x') + "\r\n",
                             true, std::string(proto::kMaxPasswordBytes, 'x')},
                    LineCase{"OverTheLimit", std::string(proto::kMaxPasswordBytes + 1, 'x') + "\n",
                             false, ""},
                    LineCase{"EndlessLine", std::string(100000, 'x'), false, ""},
                    LineCase{"NotUtf8", "pa\xFFss\n", false, ""},
                    LineCase{"Overlong", "\xC0\xAF\n", false, ""},
                    LineCase{"Surrogate", "\xED\xA0\x80\n", false, ""},
                    LineCase{"NulByte", std::string("pa\0ss\n", 6), false, ""},
                    LineCase{"TabInside", "pa\tss\n", false, ""},
                    LineCase{"LoneCarriageReturn", "pa\rss\n", false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PasswordLine, ReadsNothingPastTheLineFeed) {
    // With a chunk of 64, one large read could take all 13 bytes.
    FakeInput in{"first\nsecond\n", 64};
    std::string error;
    EXPECT_EQ(readPasswordLine(in.reader(), &error), "first");
    // "first" plus its line feed is 6 bytes; a larger count would mean that part of the second
    // line was lost to a later reader.
    EXPECT_EQ(in.consumed, 6u);
}

TEST(PasswordLine, ReadErrorIsRefused) {
    // The line itself is valid, so the refusal can come only from the failing read.
    FakeInput in{"x\n"};
    in.fails = true;
    std::string error;
    EXPECT_FALSE(readPasswordLine(in.reader(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// The number follows the colon in plain decimal, with no space or padding.
TEST(Replies, ErrorNumbersFollowTheirPrefix) {
    EXPECT_EQ(dialError(691), "DIAL_ERR:691");
    EXPECT_EQ(credentialError(1312), "CRED_ERR:1312");
}

}  // namespace
}  // namespace tirn::vpn_helper
