/*
 * Runs a table of values through the argument rules and compares each verdict with the expected
 * one. A rule looks at the characters and the length of a value, not at whether it makes sense as
 * an address or a path. The table pairs accepted values with near misses, so a rule that becomes
 * looser or stricter shows up as a failing row. A separate test covers the number reader.
 */
#include "arg_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tirn::service {
namespace {

// One row of the table: the rule, the value put to it and the verdict expected.
struct RuleCase {
    ArgRule rule;
    std::string value;
    bool passes;
};

class ArgRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ArgRules, AcceptOnlyTheirCharacterSetsAndLengths) {
    const RuleCase& c = GetParam();
    EXPECT_EQ(passes(c.rule, c.value), c.passes) << "value: " << c.value;
}

// The two strings sit on either side of the address list's length limit. They consist of digits,
// which the rule accepts, so the length alone decides.
const std::string k511(511, '1');
const std::string k512(512, '1');

// The rules differ in small ways that callers depend on. An empty port list passes, but an empty
// address list, adapter name or path does not. A space is fine in a DNS server list and refused in
// an address list. An adapter name may have 255 characters but not 256, and no quotes, backtick,
// asterisk, tab or non-ASCII bytes. A credential may hold spaces and punctuation but not a double
// quote, which the last rule lets through.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgRules,
    ::testing::Values(
        RuleCase{ArgRule::address_list, "10.0.0.1,fd00::/8,2001:DB8::1", true},
        RuleCase{ArgRule::address_list, "", false}, RuleCase{ArgRule::address_list, k511, true},
        RuleCase{ArgRule::address_list, k512, false},
        RuleCase{ArgRule::address_list, "10.0.0.1;calc", false},
        RuleCase{ArgRule::address_list, "10.0.0.1 ", false}, RuleCase{ArgRule::port_list, "", true},
        RuleCase{ArgRule::port_list, "1194,51820", true},
        RuleCase{ArgRule::port_list, "53 ", false},
        RuleCase{ArgRule::dns_server_list, "10.2.0.1, fd00::1", true},
        RuleCase{ArgRule::dns_server_list, "10.2.0.1;x", false},
        RuleCase{ArgRule::adapter_name, "Ethernet 2", true},
        RuleCase{ArgRule::adapter_name, "TAP-Windows Adapter V9 (#2)", true},
        RuleCase{ArgRule::adapter_name, "", false},
        RuleCase{ArgRule::adapter_name, std::string(255, 'a'), true},
        RuleCase{ArgRule::adapter_name, std::string(256, 'a'), false},
        RuleCase{ArgRule::adapter_name, "Wi\"Fi", false},
        RuleCase{ArgRule::adapter_name, "Wi'Fi", false},
        RuleCase{ArgRule::adapter_name, "Wi`Fi", false},
        RuleCase{ArgRule::adapter_name, "Eth*", false},
        RuleCase{ArgRule::adapter_name, "Eth\t1", false},
        RuleCase{ArgRule::adapter_name, "Ethernet\xe2\x80\x99s", false},
        RuleCase{ArgRule::path, "C:\\Program Files\\TirnVPN\\openvpn\\vpncore.exe", true},
        RuleCase{ArgRule::path, "", false}, RuleCase{ArgRule::path, "C:\\a\" & calc", false},
        RuleCase{ArgRule::path, "C:\\a\nb", false}, RuleCase{ArgRule::tunnel_name, "TirnVPN", true},
        RuleCase{ArgRule::tunnel_name, "a=b+c.d-e_f", true},
        RuleCase{ArgRule::tunnel_name, std::string(33, 'a'), false},
        RuleCase{ArgRule::tunnel_name, "Tirn VPN", false},
        RuleCase{ArgRule::security_descriptor, "O:SYD:(A;;GA;;;SY)(A;;GA;;;BA)", true},
        RuleCase{ArgRule::security_descriptor, "D:(A;;GA;;;WD) x", false},
        RuleCase{ArgRule::service_name, "WireGuardTunnel$TirnVPN", true},
        RuleCase{ArgRule::service_name, "a b", false},
        RuleCase{ArgRule::server_address, "vpn-1.example.net", true},
        RuleCase{ArgRule::server_address, "1.2.3.4 -x", false},
        RuleCase{ArgRule::credential, "p@ss w0rd!", true},
        RuleCase{ArgRule::credential, "p\"w", false}, RuleCase{ArgRule::auth_method, "Eap", true},
        RuleCase{ArgRule::auth_method, "Eap1", false},
        RuleCase{ArgRule::any, "\"anything\"", true}));

// Reading stops at the first character that is not a digit. Text without leading digits gives 0,
// so a caller cannot tell it from a real 0.
TEST(ReadNumber, ReadsLeadingDigitsAndGivesZeroForText) {
    EXPECT_EQ(read_number("12"), 12u);
    EXPECT_EQ(read_number("12abc"), 12u);
    EXPECT_EQ(read_number("abc"), 0u);
    EXPECT_EQ(read_number(""), 0u);
}

}  // namespace
}  // namespace tirn::service
