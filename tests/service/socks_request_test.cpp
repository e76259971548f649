// The handshake parsers over raw bytes: what each message needs and yields.
#include "socks_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirn::service::socks {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a CONNECT request for a host name (address type 3): a five-byte header ending in the name
// length, the name, then the port with its high byte first. The length is cast to one byte, so
// names must stay within 255 characters. "localhost" with port 80 gives 5 + 9 + 2 = 16 bytes.
Bytes domain_request(const std::string& name, uint16_t port) {
    Bytes b = {5, 1, 0, 3, uint8_t(name.size())};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(uint8_t(port >> 8));
    b.push_back(uint8_t(port));
    return b;
}

// A row gives the input and what the parser must report. The needed field is the total message
// length known so far, not the number of bytes still missing: four header bytes of type 1 yield
// 10, not 6.
struct RequestCase {
    const char* name;
    Bytes bytes;
    Parse status;
    size_t needed;
    std::string host;
    uint16_t port;
};

class RequestParse : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestParse, Bytes) {
    const RequestCase& c = GetParam();
    Request r = parse_request(c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.needed, c.needed);
    // Other outcomes carry no destination, so the host and port in those rows are only fillers and
    // are not compared.
    if (c.status == Parse::done) {
        EXPECT_EQ(r.host, c.host);
        EXPECT_EQ(r.port, c.port);
    }
}

// The longest name the table expects to be accepted: 5 + 253 + 2 = 260 bytes. A length byte of 254
// is refused at once, before the name has arrived.
const std::string k253(253, 'a');
const std::string k254(254, 'a');

// The needed values grow as the parser learns more: 4 for the fixed header, then 4 + 4 + 2 = 10
// for IPv4, 4 + 16 + 2 = 22 for IPv6, or 5 to reach a name's length byte. A refused row keeps the
// length of the stage that refused it. IPv6 must be complete before it is reported as unsupported.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestParse,
    ::testing::Values(
        RequestCase{"empty", {}, Parse::need_more, 4, {}, 0},
        RequestCase{"header_only_ipv4", {5, 1, 0, 1}, Parse::need_more, 10, {}, 0},
        RequestCase{
            "ipv4", {5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}, Parse::done, 10, "127.0.0.1", 8080},
        RequestCase{"ipv4_high_bytes",
                    {5, 1, 0, 1, 255, 254, 10, 0, 0xff, 0xff},
                    Parse::done,
                    10,
                    "255.254.10.0",
                    65535},
        RequestCase{"reserved_byte_ignored",
                    {5, 1, 7, 1, 10, 0, 0, 2, 0, 80},
                    Parse::done,
                    10,
                    "10.0.0.2",
                    80},
        RequestCase{"wrong_version", {4, 1, 0, 1}, Parse::close, 4, {}, 0},
        RequestCase{"bind", {5, 2, 0, 1}, Parse::close, 4, {}, 0},
        RequestCase{"udp_associate", {5, 3, 0, 1}, Parse::close, 4, {}, 0},
        RequestCase{"unknown_address_type", {5, 1, 0, 2}, Parse::close, 4, {}, 0},
        RequestCase{"domain_needs_length", {5, 1, 0, 3}, Parse::need_more, 5, {}, 0},
        RequestCase{"domain_needs_name", {5, 1, 0, 3, 9}, Parse::need_more, 16, {}, 0},
        RequestCase{"domain", domain_request("localhost", 80), Parse::done, 16, "localhost", 80},
        RequestCase{"domain_empty", {5, 1, 0, 3, 0}, Parse::close, 5, {}, 0},
        RequestCase{"domain_253", domain_request(k253, 443), Parse::done, 260, k253, 443},
        RequestCase{"domain_254", {5, 1, 0, 3, 254}, Parse::close, 5, {}, 0},
        RequestCase{"ipv6_needs_address", {5, 1, 0, 4}, Parse::need_more, 22, {}, 0},
        RequestCase{"ipv6",
                    Bytes{5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80},
                    Parse::unsupported,
                    22,
                    {},
                    0}),
    [](const auto& row) { return std::string(row.param.name); });

// A greeting is a version, a method count and that many method bytes, so needed is 2 until the
// count is read and 2 + count afterwards; the largest count gives 2 + 255 = 257.
TEST(GreetingParse, Bytes) {
    struct Case {
        Bytes bytes;
        Parse status;
        size_t needed;
    };
    const Case cases[] = {
        {{}, Parse::need_more, 2},
        {{5}, Parse::need_more, 2},
        {{4, 1}, Parse::close, 2},
        {{5, 0}, Parse::done, 2},  // no methods at all
        {{5, 1}, Parse::need_more, 3},
        {{5, 1, 2}, Parse::done, 3},  // only user name/password: still served
        {{5, 2, 0, 2}, Parse::done, 4},
        {{5, 255}, Parse::need_more, 257},
    };
    for (const Case& c : cases) {
        Greeting g = parse_greeting(c.bytes);
        EXPECT_EQ(g.status, c.status) << c.bytes.size();
        EXPECT_EQ(g.needed, c.needed) << c.bytes.size();
    }
}

// The reply code goes in the second byte, and address type 1 fixes the length: four header bytes,
// four of address and two of port.
TEST(SocksReply, TenBytesWithAZeroIpv4Address) {
    EXPECT_EQ(reply(ReplyCode::connection_refused),
              (std::array<uint8_t, 10>{5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kGreetingReply, (std::array<uint8_t, 2>{5, 0}));
}

}  // namespace
}  // namespace tirn::service::socks
