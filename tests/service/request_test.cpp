/*
 * Checks how a request line is cut up before it is acted on. A table of lines runs through
 * split_fields, whose count and fields must match the expected list, and trim_line_breaks is tried
 * on strings with CR and LF at the end and in the middle.
 */
#include "request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirn::service {
namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> fields;
};

class SplitFields : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFields, SplitsOnBarsIntoAtMostEightFields) {
    const SplitCase& c = GetParam();
    Fields f = split_fields(c.line);
    // Must be an ASSERT: the loop below runs to f.count, and a count above c.fields.size() would
    // index past the end of the expected vector.
    ASSERT_EQ(f.count, c.fields.size());
    for (size_t i = 0; i < f.count; ++i)
        EXPECT_EQ(f.field[i], c.fields[i]) << "field " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitFields,
    ::testing::Values(SplitCase{"PING", {"PING"}}, SplitCase{"", {""}},
                      SplitCase{"A||B", {"A", "", "B"}}, SplitCase{"A|", {"A", ""}},
                      SplitCase{"|", {"", ""}},
                      // Nine parts: the eighth field keeps the last two with the bar.
                      SplitCase{"V|1|2|3|4|5|6|7|8", {"V", "1", "2", "3", "4", "5", "6", "7|8"}},
                      SplitCase{"V|1|2|3|4|5|6|7||9|",
                                {"V", "1", "2", "3", "4", "5", "6", "7||9|"}}));

TEST(TrimLineBreaks, RemovesAnyTrailingMixOfCrAndLfOnly) {
    EXPECT_EQ(trim_line_breaks("PING\r\n\r\n"), "PING");
    EXPECT_EQ(trim_line_breaks("PING\n\r\r"), "PING");
    EXPECT_EQ(trim_line_breaks("\r\n"), "");
    // Spaces are not line breaks, so only the CR and LF go.
    EXPECT_EQ(trim_line_breaks(" PING \r\n"), " PING ");
    EXPECT_EQ(trim_line_breaks("A\r\nB"), "A\r\nB");
}

}  // namespace
}  // namespace tirn::service
