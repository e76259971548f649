/*
 * Pins how `IpAddress` reads and prints text: each accepted spelling is parsed and printed back in
 * one canonical form, and malformed text must make `parse` return false.
 */
#include <gtest/gtest.h>

#include <string>

#include "adapter_record.h"

namespace tirn {
namespace {

TEST(IpAddressText, RoundTripsToTheCanonicalForm) {
    struct Case {
        std::string in, out;
    };
    // The longest run of zero groups becomes `::`. 2001:db8:0:1:0:0:0:1 has runs of one and three,
    // so the later one is shortened, giving 2001:db8:0:1::1.
    const Case cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"0.0.0.0", "0.0.0.0"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"::", "::"},
        {"::1", "::1"},
        {"fe80::", "fe80::"},
        {"FEC0:0:0:FFFF::1", "fec0:0:0:ffff::1"},
    };
    for (const Case& c : cases) {
        IpAddress ip;
        ASSERT_TRUE(IpAddress::parse(c.in, ip)) << c.in;
        EXPECT_EQ(ip.to_text(), c.out) << c.in;
    }
}

TEST(IpAddressText, RejectsMalformedText) {
    for (const char* bad : {"", "1.2.3", "256.1.1.1", "1.2.3.4x", "1::2::3", "12345::", ":1",
                            "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "g::1"}) {
        IpAddress ip;
        EXPECT_FALSE(IpAddress::parse(bad, ip)) << bad;
    }
}

}  // namespace
}  // namespace tirn
