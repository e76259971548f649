/*
 * Puts whole OpenVPN configurations through the screen and checks both the verdict and the exact
 * words of the refusal. The rows cover forbidden options, inline blocks, file arguments and line
 * length.
 */
#include "core_config_screen.h"

#include <gtest/gtest.h>

#include <string>

namespace tirn::service {
namespace {

// Plays the part of the data folder check that the screen gets as an argument. A path shorter than
// ten characters is compared as it is, since substr stops at the end.
bool in_data(std::string_view path) {
    return path.substr(0, 10) == "/data/tirn";
}

TEST(CoreConfigScreen, RefusesWhatRunsLoadsOrWritesAndFilesOutsideTheDataFolder) {
    struct Case {
        std::string config;
        bool allowed;
        std::string reason;
    };
    // Three harmless lines, so a refusal comes from what a row adds. The row with the byte order
    // mark does without them, because the mark has to be the first thing in the text.
    const std::string ok_head = "client\ndev tun\nremote vpn.example.net 1194\n";
    // The option name is compared after the line is read as the core would read it: leading
    // dashes, tabs, quotes and a backslash inside the name do not hide it. Unlike a certificate
    // block, a connection block holds options, so its lines are screened too. For the length
    // limit, "remote " has 7 characters: 7 + 248 = 255 is refused and 7 + 247 = 254 passes.
    const Case cases[] = {
        {ok_head + "verb 3\nmanagement 127.0.0.1 12000\n", true, ""},
        {ok_head + "# up /bin/sh\n; plugin x.so\n  # up indented comment\n", true, ""},
        {ok_head + "up /bin/sh\n", false, "option 'up' is not allowed"},
        {ok_head + "--up /bin/sh\n", false, "option 'up' is not allowed"},
        {ok_head + "plugin evil.dll\n", false, "option 'plugin' is not allowed"},
        {ok_head + "\tplugin\tevil.dll\n", false, "option 'plugin' is not allowed"},
        {ok_head + "  \"plugin\" evil.dll\r\n", false, "option 'plugin' is not allowed"},
        {ok_head + "pl\\ugin evil.dll\n", false, "option 'plugin' is not allowed"},
        {"\xEF\xBB\xBFup /bin/sh\n", false, "option 'up' is not allowed"},
        {ok_head + "route-up x\n", false, "option 'route-up' is not allowed"},
        {ok_head + "log C:\\Windows\\x.txt\n", false, "option 'log' is not allowed"},
        {ok_head + "cd C:\\\n", false, "option 'cd' is not allowed"},
        {ok_head + "config other.ovpn\n", false, "option 'config' is not allowed"},
        {ok_head + "script-security 1\n", true, ""},
        {ok_head + "script-security 2\n", false, "script-security above 1 is not allowed"},
        // Inline blocks: their content is data, their name is an option.
        {ok_head + "<ca>\nup this is certificate text\n</ca>\n", true, ""},
        {ok_head + "<up>\n#!/bin/sh\n</up>\n", false, "option 'up' is not allowed"},
        {ok_head + "<connection>\nremote a 1194\nup /bin/sh\n</connection>\n", false,
         "option 'up' is not allowed"},
        {ok_head + "<connection>\nremote a 1194\n</connection>\nverb 3\n", true, ""},
        {ok_head + "<ca>\nxyz\n", false, "an inline block is not closed"},
        // File arguments: inline or inside the data folder.
        {ok_head + "ca [inline]\nauth-user-pass /data/tirn/auth.txt\nauth-user-pass\n", true, ""},
        {ok_head + "auth-user-pass /etc/shadow\n", false,
         "the file of option 'auth-user-pass' is outside the data folder"},
        {ok_head + "tls-auth \"/root/ta.key\" 1\n", false,
         "the file of option 'tls-auth' is outside the data folder"},
        // The core would read the rest of an overlong line as a line of its own.
        {ok_head + "remote " + std::string(248, 'a') + "\n", false,
         "a line is longer than 254 characters"},
        {ok_head + "remote " + std::string(247, 'a') + "\n", true, ""},
    };
    for (const Case& c : cases) {
        ScreenResult r = screen_core_config(c.config, in_data);
        EXPECT_EQ(r.allowed, c.allowed) << c.config;
        // An allowed configuration must leave the reason empty.
        EXPECT_EQ(r.reason, c.reason) << c.config;
    }
}

}  // namespace
}  // namespace tirn::service
