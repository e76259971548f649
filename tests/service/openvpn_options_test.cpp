// The OpenVPN configuration as the core reads it, and the option table the
// service screens it with: tables of texts and what they must come to.
#include "protocol/openvpn_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tirn::protocol::openvpn {
namespace {

using Words = std::vector<std::string>;

// The words of the one option in `line`, or the reader's error.
struct Read {
    Words words;
    std::string error;
};

// Gives the first entry that is not blank or that carries an error, and drops those after it. A
// blank entry with an error counts, so a refused line cannot pass for an empty one. With nothing
// but blank entries both fields come back empty.
Read read_line(const std::string& line) {
    std::vector<Entry> entries = read_entries(line);
    for (const Entry& e : entries)
        if (e.kind != EntryKind::blank || !e.error.empty()) return {e.words, e.error};
    return {};
}

TEST(OpenVpnConfigReader, SplitsWordsAsTheCoreDoes) {
    struct Case {
        std::string line;
        Words words;
    };
    // The strings go through C++ escaping first: \\\\x in the source reaches the reader as two
    // backslashes and an x, and comes out as one backslash and an x. In the case with 'a\\' the
    // single quotes keep the backslash, so the quote after it closes the word and b is a word of
    // its own.
    const Case cases[] = {
        {"remote a.example 1194 udp", {"remote", "a.example", "1194", "udp"}},
        {" \tremote\ta.example  1194\r\n", {"remote", "a.example", "1194"}},
        {"--remote a", {"remote", "a"}},
        {"-- a", {"--", "a"}},  // "--" alone is not stripped
        // A quoted word ends at its quote: no white space needed after it.
        {"\"plug\"in x", {"plug", "in", "x"}},
        {"'a b'\"c d\"e", {"a b", "c d", "e"}},
        // Escapes: \\ \" and "\ " outside single quotes; none inside them.
        {"remote a\\ b \"c\\\"d\" \\\\x", {"remote", "a b", "c\"d", "\\x"}},
        {"remote 'a\\' b", {"remote", "a\\", "b"}},
        {"remote \\\"a", {"remote", "\"a"}},
        {"remote \\ a", {"remote", "a"}},
        // Quotes inside an unquoted word are plain characters.
        {"remote a\"b", {"remote", "a\"b"}},
        // # and ; start a comment only at the start of a word.
        {"remote a#b c;d # rest", {"remote", "a#b", "c;d"}},
        {"remote a ;rest", {"remote", "a"}},
        {"remote \"\"", {"remote", ""}},
        {"remote \"Z\xC3\xBCrich # x\"", {"remote", "Z\xC3\xBCrich # x"}},
        {"\xEF\xBB\xBFremote a", {"remote", "a"}},  // byte order mark on the first line
    };
    for (const Case& c : cases) {
        Read r = read_line(c.line);
        EXPECT_EQ(r.error, "") << c.line;
        EXPECT_EQ(r.words, c.words) << c.line;
    }
    EXPECT_EQ(read_entries("  # a\n;b\n\n").front().kind, EntryKind::comment);
}

// The reader must report an error here and not its best guess. If it passed such a line on, the
// words that are screened and the words the core acts on could differ.
TEST(OpenVpnConfigReader, RefusesWhatTheCoreMightReadOtherwise) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string backslash = "a backslash before something other than \\, \" or a space";
    // The length cases sit one byte over the limit: "remote " is 7 bytes and 248 more make 255,
    // and "# " with 253 makes 255 too, so comments are measured as well. The last line holds 17
    // words, a to q. The NUL case gives its length, 8 + 1 + 6 = 15, because a plain literal would
    // end at the NUL.
    const Case cases[] = {
        {"remote a\\b", backslash},
        {"remote \\#x", backslash},  // the core takes this as a comment
        {"remote a\\", backslash},
        {"remote a\\\tb", backslash},
        {"remote \"a", "a quote is not closed"},
        {"remote 'a", "a quote is not closed"},
        {"remote Z\xC3\xBCrich", "a non-ASCII byte outside quotes"},
        {"remote a\xA0plugin", "a non-ASCII byte outside quotes"},
        {"remote a\vplugin", "a vertical tab or form feed"},
        {"remote a\fplugin", "a vertical tab or form feed"},
        {"remote a\rplugin", "a carriage return that does not end a line"},
        {"remote a\r", "a carriage return that does not end a line"},  // no line feed follows
        {std::string("remote a\0plugin", 15), "a NUL byte"},
        {"remote a\x01", "a control character"},
        {"# comment \x7f", "a control character"},
        {"remote " + std::string(248, 'a'), "a line is longer than 254 bytes"},
        {"# " + std::string(253, 'a'), "a line is longer than 254 bytes"},
        {"a b c d e f g h i j k l m n o p q", "more than 16 words on a line"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_line(c.text).error, c.error) << c.text;
    // The other side of the limit: 7 + 247 = 254 bytes is still accepted.
    EXPECT_EQ(read_line("remote " + std::string(247, 'a')).error, "");
}

// The end of a block decides which lines are data and which are options, so a closing line that
// could be judged in two ways must come out as an error. A good one may be indented with spaces or
// tabs and may lack the last line feed.
TEST(OpenVpnConfigReader, InlineBlocksEndWhereTheCoreEndsThem) {
    struct Case {
        std::string text;
        EntryKind kind;
        std::string body;
        // Counts both tag lines: the opening tag, two lines of body and the closing tag make 4. A
        // faulty line that the core would take as the close ends the count there, so the lines
        // after it are not swallowed. A bad body line does not: the block still runs to its real
        // closing tag.
        size_t line_count;
        std::string error;
    };
    const Case cases[] = {
        {"<ca>\nline 1\nplugin x\n</ca>\n", EntryKind::block, "line 1\nplugin x\n", 4, ""},
        {"--<ca>\r\nx\r\n  \t</ca>\r\n", EntryKind::block, "x\n", 3, ""},
        {"\"<ca>\" # opened\nx\n</ca>", EntryKind::block, "x\n", 3, ""},
        {"<ca>\nx\n", EntryKind::block, "", 3, "an inline block is not closed"},
        // The core closes at each of these; the text after is not data.
        {"<ca>\nx\n\v</ca>\nplugin y\n</ca>\n", EntryKind::block, "", 3,
         "a vertical tab or form feed"},
        {"<ca>\nx\n\f</ca>\nplugin y\n</ca>\n", EntryKind::block, "", 3,
         "a vertical tab or form feed"},
        {"<ca>\nx\n\r</ca>\nplugin y\n</ca>\n", EntryKind::block, "", 3,
         "a carriage return that does not end a line"},
        {"<ca>\nx\n</ca> plugin y\n", EntryKind::block, "", 3, "text after a closing tag"},
        // Not a closing line for the core, but too close to one.
        {"<ca>\nx </ca>\n</ca>\n", EntryKind::block, "", 3, "a closing tag inside a block line"},
        {"<ca>\n" + std::string(255, 'a') + "\n</ca>\n", EntryKind::block, "", 3,
         "a line is longer than 254 bytes"},
    };
    for (const Case& c : cases) {
        std::vector<Entry> entries = read_entries(c.text);
        ASSERT_FALSE(entries.empty()) << c.text;
        const Entry& e = entries.front();
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.words, Words{"ca"}) << c.text;
        EXPECT_EQ(e.line_count, c.line_count) << c.text;
        EXPECT_EQ(e.error, c.error) << c.text;
        // For a failed block the body column is a filler; what the reader leaves there is not
        // pinned down.
        if (c.error.empty()) {
            EXPECT_EQ(e.body, c.body) << c.text;
        }
    }
    // A <connection> block ends at its first closing line, whatever it holds.
    std::vector<Entry> entries =
        read_entries("<connection>\nremote a\n<tls-auth>\n</connection>\n</tls-auth>\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, EntryKind::connection);
    // The inner text is read as entries of its own: remote a, then a tls-auth block that runs out
    // of text because the outer block has already ended.
    ASSERT_EQ(entries[0].inner.size(), 2u);
    EXPECT_EQ(entries[0].inner[1].error, "an inline block is not closed");
    EXPECT_EQ(entries[1].words, Words{"/tls-auth"});  // what the core makes of the stray tag
}

// Real profiles with the certificates inline.
const std::string kPem =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n"
    "-----END CERTIFICATE-----\n";
// The text starts with a byte order mark and its lines end in CR LF, so this profile also shows
// that both are accepted, the line ends inside blocks too.
const std::string kProviderProfile =
    "\xEF\xBB\xBF# Provider profile\r\nclient\r\ndev tun\r\nproto udp\r\n"
    "remote vpn1.example.net 1194\r\nremote 198.51.100.7 443 tcp-client\r\nremote-random\r\n"
    "resolv-retry infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\n"
    "remote-cert-tls server\r\nverify-x509-name \"CN=vpn1.example.net\" subject\r\n"
    "cipher AES-256-CBC\r\ndata-ciphers AES-256-GCM:AES-128-GCM\r\nauth SHA512\r\n"
    "verb 3\r\nmute 20\r\nkey-direction 1\r\nauth-user-pass\r\nauth-nocache\r\n"
    "redirect-gateway def1 bypass-dhcp\r\nroute 10.0.0.0 255.0.0.0 net_gateway\r\n"
    "dhcp-option DNS 10.8.0.1\r\nblock-outside-dns\r\nexplicit-exit-notify 2\r\n"
    "<ca>\r\n-----BEGIN CERTIFICATE-----\r\nMIIB\r\n-----END CERTIFICATE-----\r\n</ca>\r\n"
    "<tls-auth>\r\n-----BEGIN OpenVPN Static key V1-----\r\n0123abcd\r\n"
    "-----END OpenVPN Static key V1-----\r\n</tls-auth>\r\n";
// What the application's config writer appends.
const std::string kWriterLines =
    "auth-user-pass \"C:/ProgramData/TirnVPN/auth.txt\"\npersist-tun\nverb 3\n"
    "resolv-retry infinite\nremote-cert-tls server\nredirect-gateway def1 bypass-dhcp\n"
    "dev tun\nwindows-driver ovpn-dco\npull-filter ignore \"comp-lzo\"\n"
    "pull-filter ignore \"compress\"\npull-filter ignore \"block-outside-dns\"\nblock-ipv6\n"
    "connect-retry 3 300\nconnect-timeout 30\nserver-poll-timeout 30\nkeepalive 10 60\n"
    "management 127.0.0.1 12345\nmanagement-query-passwords\ntls-version-min 1.2\n";

// Guards against a table that is too strict. The second text joins a profile and the writer's
// lines, because the two have to pass together.
TEST(OpenVpnOptions, AllowsRealClientProfilesAndWhatTheWriterAppends) {
    const std::string allowed[] = {
        kProviderProfile,
        "client\ndev tun\n<ca>\n" + kPem + "</ca>\n<cert>\n" + kPem + "</cert>\n<key>\n" + kPem +
            "</key>\n" + kWriterLines,
        "client\n<connection>\nremote a.example 1194 udp\nnobind\n</connection>\n"
        "<connection>\nremote b.example 443\nproto tcp-client\nhttp-proxy 192.0.2.1 8080\n"
        "</connection>\n<auth-user-pass>\nuser\npass\n</auth-user-pass>\n",
        "client\nsocks-proxy 127.0.0.1 1080\nverb 6\nroute-ipv6 2001:db8::/32\n"
        "static-challenge \"Enter PIN\" 1\npull-filter ignore \"route 10.\"\n",
    };
    for (const std::string& text : allowed) {
        ScreenResult r = screen_config(text);
        EXPECT_TRUE(r.allowed) << r.reason << "\n---\n" << text;
        // Written out, it reads back as the same entries.
        std::string rendered = render_config(r.entries);
        // The written text is screened from scratch, so an option that render_config quoted or
        // escaped wrongly can show up as a refusal.
        ScreenResult again = screen_config(rendered);
        EXPECT_TRUE(again.allowed) << again.reason << "\n---\n" << rendered;
        // Compares one rendering with the next, not with the input: the input's own quoting and
        // line ends need not survive, but the text must settle after one pass.
        EXPECT_EQ(render_config(again.entries), rendered);
    }
}

// The reason is matched in full, line number included, so a case shows which rule refused the text
// and not merely that one did.
TEST(OpenVpnOptions, RefusesEverythingOutsideTheTable) {
    struct Case {
        std::string config;
        std::string reason;
    };
    const std::string head = "client\ndev tun\n";
    const Case cases[] = {
        // Code run through the configuration.
        {head + "setenv opt plugin /tmp/x.so\n", "line 3: option 'setenv' is not allowed"},
        {head + "setenv\topt\tplugin\t/tmp/x.so\n", "line 3: option 'setenv' is not allowed"},
        {head + "<connection>\nremote a 1194\nsetenv opt plugin /tmp/x.so\n</connection>\n",
         "line 5: option 'setenv' is not allowed"},
        {head + "setenv opt config /tmp/other.ovpn\n", "line 3: option 'setenv' is not allowed"},
        {head + "<ca>\nx\n\v</ca>\nplugin /tmp/x.so\n</ca>\n",
         "line 3: a vertical tab or form feed"},
        {head + "<ca>\nx\n\f</ca>\nplugin /tmp/x.so\n</ca>\n",
         "line 3: a vertical tab or form feed"},
        {head + "<ca>\nx\n\r</ca>\nplugin /tmp/x.so\n</ca>\n",
         "line 3: a carriage return that does not end a line"},
        {head + "plugin /tmp/x.so\n", "line 3: option 'plugin' is not allowed"},
        {head + "\"plug\"in /tmp/x.so\n", "line 3: option 'plug' is not allowed"},
        {head + "up /bin/sh\n", "line 3: option 'up' is not allowed"},
        {head + "script-security 2\n", "line 3: option 'script-security' is not allowed"},
        {head + "ignore-unknown-option plugin\n",
         "line 3: option 'ignore-unknown-option' is not allowed"},
        {head + "config /tmp/other.ovpn\n", "line 3: option 'config' is not allowed"},
        {head + "<plugin>\nx\n</plugin>\n", "line 3: inline block 'plugin' is not allowed"},
        // Files read or written by the core.
        {head + "http-proxy 192.0.2.1 8080 /root/secret basic\n",
         "line 3: option 'http-proxy' has the wrong number of arguments"},
        {head + "socks-proxy 192.0.2.1 1080 /root/secret\n",
         "line 3: option 'socks-proxy' has the wrong number of arguments"},
        {head + "management /run/x.sock unix\n",
         "line 3: argument 1 of option 'management' is not allowed"},
        {head + "management 0.0.0.0 12000\n",
         "line 3: argument 1 of option 'management' is not allowed"},
        {head + "management 127.0.0.1 12000 /root/pw\n",
         "line 3: option 'management' has the wrong number of arguments"},
        {head + "management 127.0.0.1 0\n",
         "line 3: argument 2 of option 'management' is not allowed"},
        {head + "writepid /etc/x\n", "line 3: option 'writepid' is not allowed"},
        {head + "setenv opt writepid /etc/x\n", "line 3: option 'setenv' is not allowed"},
        {head + "status /etc/x\n", "line 3: option 'status' is not allowed"},
        {head + "log /etc/x\n", "line 3: option 'log' is not allowed"},
        {head + "askpass /etc/shadow\n", "line 3: option 'askpass' is not allowed"},
        {head + "ca /etc/ssl/ca.pem\n", "line 3: option 'ca' is allowed only as an inline block"},
        {head + "tls-auth /root/ta.key 1\n",
         "line 3: option 'tls-auth' is allowed only as an inline block"},
        // Arguments out of shape.
        {head + "verb 7\n", "line 3: argument 1 of option 'verb' is not allowed"},
        {head + "remote a 1194 udp extra\n",
         "line 3: option 'remote' has the wrong number of arguments"},
        {head + "remote a 99999\n", "line 3: argument 2 of option 'remote' is not allowed"},
        {head + "dev \"tun 0\"\n", "line 3: argument 1 of option 'dev' is not allowed"},
        {head + "<remote>\na\n</remote>\n",
         "line 3: option 'remote' is not allowed as an inline block"},
        {head + "<connection>\nremote a\nverb 3\n</connection>\n",
         "line 5: option 'verb' is not allowed inside a connection block"},
        // The first closing line ends the outer block: the inner one never closes.
        {head + "<connection>\n<connection>\n</connection>\n</connection>\n",
         "line 4: an inline block is not closed"},
        // Written back (quotes escaped), an option must still fit on its line.
        {head + "pull-filter ignore " +
             [] {
                 // Builds 117 pairs of a letter and a quote, 234 bytes. With the 19 bytes of
                 // "pull-filter ignore " the line has 253, within the reader's 254. Written back,
                 // each quote gains a backslash, and 253 + 117 = 370 bytes no longer fit.
                 std::string quotes;
                 for (int i = 0; i < 117; ++i)
                     quotes += "a\"";
                 return quotes;
             }() +
             "\n",
         "line 3: option 'pull-filter' does not fit on one line"},
        {"\xC3\xBC x\n", "line 1: a non-ASCII byte outside quotes"},
        {head + "\"pl ugin\" x\n", "line 3: an option is not allowed"},
        {std::string(kMaxConfigBytes + 1, '#'), "the configuration is larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        ScreenResult r = screen_config(c.config);
        EXPECT_FALSE(r.allowed) << c.config;
        EXPECT_EQ(r.reason, c.reason) << c.config;
    }
}

// auth-user-pass may stand alone or with a path, and file_argument tells the two apart. The path
// holds a non-ASCII letter, which is accepted because it is inside quotes.
TEST(OpenVpnOptions, OnlyTheCredentialsNameAFile) {
    std::vector<Entry> entries =
        read_entries("auth-user-pass \"C:/Users/J\xC3\xB6rg/auth.txt\"\nauth-user-pass\nverb 3\n");
    EXPECT_EQ(check_entry(entries[0]), "");
    // An index into words: the option name is word 0, the path word 1.
    EXPECT_EQ(file_argument(entries[0]), std::optional<size_t>(1));
    EXPECT_EQ(file_argument(entries[1]), std::nullopt);
    EXPECT_EQ(file_argument(entries[2]), std::nullopt);
}

// to_block_body turns a file's content into text that can stand between two tags. Content that
// would close the block early, or that the reader refuses, has to be reported through error.
TEST(OpenVpnOptions, BlockBodiesFromFiles) {
    std::string error;
    // Two changes at once: CR LF becomes a line feed, and the missing last one is added, without
    // which a closing tag would end up on the same line as pass.
    EXPECT_EQ(to_block_body("user\r\npass", "auth-user-pass", error), "user\npass\n");
    EXPECT_EQ(error, "");
    // In the first content the second line would close the block and turn plugin x into an option.
    // The NUL case gives its length, 4 + 1 + 4 = 9, so that the NUL stays in the string.
    for (const std::string& content :
         {std::string("user\n</auth-user-pass>\nplugin x\n"), std::string("u\n \v</x>"),
          std::string("user\rpass\n"), std::string("user\0pass", 9)}) {
        to_block_body(content, "auth-user-pass", error);
        EXPECT_NE(error, "") << content;
    }
}

}  // namespace
}  // namespace tirn::protocol::openvpn
