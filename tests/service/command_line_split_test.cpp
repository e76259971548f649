/*
 * Checks that one command line string is cut into the arguments a Windows program would see,
 * whatever system the tests run on. Each row gives a line and the full list expected, so a
 * missing, extra or wrongly joined argument fails the comparison.
 */
#include "platform/command_line_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirn::platform {
namespace {

struct SplitCase {
    std::string line;
    std::vector<std::string> argv;
};

class WindowsCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WindowsCommandLine, SplitsLikeTheWindowsRuntime) {
    EXPECT_EQ(split_windows_command_line(GetParam().line), GetParam().argv);
}

// Backslashes are special just before a double quote. In the row with b, two backslashes and a
// quote, the pair becomes one backslash and the quote opens a quoted part, giving b\c d. One
// backslash before a quote gives a plain quote, and so does a doubled quote inside a quoted part.
// An empty pair of quotes is still an argument, while an empty line gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsCommandLine,
    ::testing::Values(
        SplitCase{"netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound",
                  {"netsh", "advfirewall", "set", "allprofiles", "firewallpolicy",
                   "blockinbound,allowoutbound"}},
        SplitCase{"netsh advfirewall firewall add rule name=X dir=out action=allow "
                  "program=\"C:\\Program Files\\WireGuard\\wireguard.exe\"",
                  {"netsh", "advfirewall", "firewall", "add", "rule", "name=X", "dir=out",
                   "action=allow", "program=C:\\Program Files\\WireGuard\\wireguard.exe"}},
        SplitCase{"powershell -NoProfile -Command \"Disable-NetAdapterBinding -Name 'Wi-Fi' "
                  "-ComponentID ms_tcpip6\"",
                  {"powershell", "-NoProfile", "-Command",
                   "Disable-NetAdapterBinding -Name 'Wi-Fi' -ComponentID ms_tcpip6"}},
        // The program name takes backslashes literally and drops quotes.
        SplitCase{"\"C:\\Program Files\\x\\vpncore.exe\" --config \"C:\\a b\\c.ovpn\"",
                  {"C:\\Program Files\\x\\vpncore.exe", "--config", "C:\\a b\\c.ovpn"}},
        SplitCase{"a b\\\\\"c d\" e", {"a", "b\\c d", "e"}}, SplitCase{"a b\\\"c", {"a", "b\"c"}},
        SplitCase{"a \"b\"\"c\"", {"a", "b\"c"}}, SplitCase{"a \"\" b", {"a", "", "b"}},
        SplitCase{"a\\b c\\\\", {"a\\b", "c\\\\"}}, SplitCase{"  \t tool\targ  ", {"tool", "arg"}},
        SplitCase{"", {}}));

}  // namespace
}  // namespace tirn::platform
