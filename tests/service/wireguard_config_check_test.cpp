/*
 * Runs check_wireguard_config over whole WireGuard configurations and compares both the verdict
 * and the exact refusal text. Small builders put one line under test into an otherwise acceptable
 * configuration at a known line number, so a refusal can be traced to that line. One table holds
 * texts that must pass with an empty reason, one holds structural refusals, and one holds values
 * of the wrong shape for known keys. A last test checks what a refusal must leave out: the value
 * itself, since it may be a secret.
 */
#include "protocol/wireguard_config_check.h"

#include <gtest/gtest.h>

#include <string>

namespace tirn::protocol {
namespace {

// Base64 of 32 bytes is 43 characters and one '='. The cases below cut or extend this string by
// position, so a replacement must keep that shape.
const std::string kKey1 = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kKey2 = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=";
// Differs from the other two so that a second peer, a preshared key or a repeated PrivateKey is
// not a copy of a key already in the text.
const std::string kKey3 = "Dw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8=";

// `interface_line` lands on line 4, `peer_line` on line 8; config() alone
// has six lines.
std::string config(const std::string& interface_line = "", const std::string& peer_line = "") {
    std::string text = "[Interface]\nPrivateKey = " + kKey1 + "\nAddress = 10.0.0.2/32\n";
    if (!interface_line.empty()) text += interface_line + "\n";
    text += "[Peer]\nPublicKey = " + kKey2 + "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
    if (!peer_line.empty()) text += peer_line + "\n";
    return text;
}
std::string interface_line(const std::string& line) {
    return config(line);
}
std::string peer_line(const std::string& line) {
    return config("DNS = 1.1.1.1", line);
}

TEST(WireGuardConfigCheck, AcceptsWireGuardsOwnKeysInTheirShapes) {
    // Several rows sit on a limit whose other side is refused further down: MTU 576 against 575,
    // FwMark 4294967295 against 4294967296, keepalive 65535 against 65536. ListenPort may be 0
    // while an Endpoint port may not. The substr(12) drops "[Interface]" and its newline, 12
    // characters, so that a header with tabs around it can take their place.
    const std::string accepted[] = {
        config(),
        // What the application writes: hardened and composed forms.
        "[Interface]\nPrivateKey = " + kKey1 +
            "\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n\n[Peer]\nPublicKey = " + kKey2 +
            "\nEndpoint = 198.51.100.7:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n"
            "PersistentKeepalive = 25\n",
        // WireGuard's reading: any case, no spaces, CR LF, comments.
        "[interface]\r\nprivatekey=" + kKey1 + "\r\ndns=9.9.9.9\r\n[PEER]\r\npublickey=" + kKey2 +
            "\r\n",
        "# server Zürich (a comment may hold any text)\n" + config("  # indented comment") +
            "PersistentKeepalive = 25 # seconds\n",
        "\t[Interface]\t\n" + config().substr(12),
        interface_line("ListenPort = 51820"),
        interface_line("ListenPort = 0"),
        interface_line("FwMark = 0x1234abcd"),
        interface_line("FwMark = 4294967295"),
        interface_line("fwmark = OFF"),
        interface_line("MTU = 1420"),
        interface_line("MTU = 576"),
        interface_line("Address = fd00::2/128, ::ffff:10.0.0.1/128, 2001:db8::1"),
        interface_line("DNS = 1.1.1.1, 2606:4700:4700::1111, corp.example.com"),
        peer_line("PresharedKey = " + kKey3),
        peer_line("PersistentKeepalive = off"),
        peer_line("PersistentKeepalive = 65535"),
        peer_line("AllowedIPs = 192.168.0.0/16"),  // lists add up, line by line
        peer_line("Endpoint = vpn.example.net:51820"),
        // Endpoints: IPv4, bracketed IPv6, host names.
        "[Interface]\nPrivateKey = " + kKey1 + "\n[Peer]\nPublicKey = " + kKey2 +
            "\nEndpoint = [2001:db8::1]:51820\n",
        "[Interface]\nPrivateKey = " + kKey1 + "\n[Peer]\nPublicKey = " + kKey2 +
            "\nEndpoint = 203.0.113.5:1\n",
        // Two peers.
        config() + "\n[Peer]\nPublicKey = " + kKey3 + "\nAllowedIPs = 10.9.0.0/24\n",
    };
    for (const std::string& text : accepted) {
        const WireGuardConfigCheck r = check_wireguard_config(text);
        // EXPECT rather than ASSERT lets the loop go on after a failure, so one run shows every
        // row that fails; the streamed text tells which row it was.
        EXPECT_TRUE(r.allowed) << text << "\nrefused: " << r.reason;
        EXPECT_EQ(r.reason, "") << text;
    }
}

TEST(WireGuardConfigCheck, RefusesScriptsTablesUnknownKeysAndSections) {
    struct Case {
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {interface_line("PostUp = powershell -c calc"), "line 4: PostUp is not allowed"},
        {interface_line("postup=cmd"), "line 4: PostUp is not allowed"},
        {interface_line("  PreUp = x"), "line 4: PreUp is not allowed"},
        {interface_line("PreDown = x"), "line 4: PreDown is not allowed"},
        {interface_line("POSTDOWN = x"), "line 4: PostDown is not allowed"},
        {interface_line("Table = off"), "line 4: Table is not allowed"},
        {interface_line("SaveConfig = true"), "line 4: SaveConfig is not allowed"},
        {peer_line("PostUp = x"), "line 8: PostUp is not allowed"},
        // Unknown keys: whatever a later WireGuard may add, and look-alikes
        // that a lenient reader might fold into a known key.
        {interface_line("Jc = 4"), "line 4: unknown key"},
        {interface_line("Post Up = x"), "line 4: unknown key"},
        {interface_line("Private Key = " + kKey1), "line 4: unknown key"},
        {interface_line("PrivateKey: x"), "line 4: not a key = value line"},
        {interface_line("=" + kKey1), "line 4: unknown key"},
        {"[Interface]\nPrivateKey = " + kKey1 + "\n[Peers]\nPublicKey = " + kKey2 + "\n",
         "line 3: unknown section"},
        {"[Interface]\nPrivateKey = " + kKey1 + "\n[ Peer ]\n", "line 3: unknown section"},
        {"[Interface]\nPrivateKey = " + kKey1 + "\n[Peer] x\n", "line 3: unknown section"},
        {"[Interface]\nPrivateKey = " + kKey1 + "\n[Interface]\n", "line 3: a second [Interface]"},
        {"[Peer]\nPublicKey = " + kKey2 + "\n", "line 1: [Peer] before [Interface]"},
        {"PrivateKey = " + kKey1 + "\n" + config(), "line 1: text outside a section"},
        // Keys in the other section, twice, or missing.
        {interface_line("PublicKey = " + kKey2), "line 4: PublicKey belongs in [Peer]"},
        {peer_line("ListenPort = 1"), "line 8: ListenPort belongs in [Interface]"},
        {interface_line("PrivateKey = " + kKey3), "line 4: PrivateKey given twice"},
        {peer_line("Endpoint = 198.51.100.1:1\nEndpoint = 198.51.100.2:1"),
         "line 9: Endpoint given twice"},
        {"[Interface]\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = " + kKey2 + "\n",
         "line 1: [Interface] has no PrivateKey"},
        {config() + "[Peer]\nAllowedIPs = 10.0.0.0/8\n", "line 7: [Peer] has no PublicKey"},
        {"[Interface]\nPrivateKey = " + kKey1 + "\n", "no [Peer] section"},
        {"# only a comment\n\n", "no [Interface] section"},
        {"", "no [Interface] section"},
        // Characters a reader could split or cut differently.
        {config() + "DNS = 1.1.1.1" + '\0' + "PostUp = x\n", "line 7: control character"},
        {interface_line("DNS = 1.1.1.1\rPostUp = x"), "line 4: control character"},
        {interface_line("MTU = 1420\x0b"), "line 4: control character"},
        {interface_line("MTU = 1420\x7f"), "line 4: control character"},
        {interface_line("DNS = 1.1.1.1\xc2\xa0"), "line 4: non-ASCII text outside a comment"},
        {"\xEF\xBB\xBF" + config(), "line 1: non-ASCII text outside a comment"},
        {config() + "#" + std::string(kMaxWireGuardConfigBytes, 'x'),
         "the configuration is too large"},
    };
    for (const Case& c : cases) {
        const WireGuardConfigCheck r = check_wireguard_config(c.text);
        EXPECT_FALSE(r.allowed) << c.text;
        // The whole text is compared, so a configuration refused for some other reason still
        // fails. It also fixes the spelling: "postup=cmd" must be reported as PostUp.
        EXPECT_EQ(r.reason, c.reason) << c.text;
    }
}

TEST(WireGuardConfigCheck, RefusesValuesOutOfShape) {
    struct Case {
        std::string line;
        // Chooses the section the line goes into, and with it the expected line number. A key in
        // the wrong section would be refused for its place before its value was of interest.
        bool peer;
        std::string reason;
    };
    const std::string bad_key = "not a base64 key of 32 bytes";
    // The stray-bits row differs from the first key in its last letter only. 43 letters carry 258
    // bits and 32 bytes need 256, so the last two bits must be zero; F in place of E sets one of
    // them. In 1:2:3:4:5:6:7::8 all eight groups are written out, leaving nothing for the "::" to
    // stand for. 0x123456789 has nine hex digits and needs more than 32 bits.
    const Case cases[] = {
        {"PresharedKey = " + kKey1.substr(0, 43), true, bad_key},
        {"PresharedKey = " + kKey1 + "=", true, bad_key},
        {"PresharedKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQF=", true,
         bad_key},  // stray bits
        {"PresharedKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ-=", true, bad_key},
        {"PresharedKey =", true, bad_key},
        {"PresharedKey = " + kKey3 + " x", true, bad_key},
        {"Address = 10.0.0.256/32", false, "not a list of addresses"},
        {"Address = 10.0.0.2/33", false, "not a list of addresses"},
        {"Address = 010.0.0.2/32", false, "not a list of addresses"},
        {"Address = 10.0.0.2/", false, "not a list of addresses"},
        {"Address = 10.0.0.2/32,", false, "not a list of addresses"},
        {"Address = 10.0.0.2/32,,fd00::2", false, "not a list of addresses"},
        {"Address = fd00:::2/128", false, "not a list of addresses"},
        {"Address = 1::2::3", false, "not a list of addresses"},
        {"Address = 1:2:3:4:5:6:7:8:9", false, "not a list of addresses"},
        {"Address = 1:2:3:4:5:6:7::8", false, "not a list of addresses"},
        {"Address = fd00::2/129", false, "not a list of addresses"},
        {"Address = 1.2.3.4::", false, "not a list of addresses"},
        {"AllowedIPs = 0.0.0.0/0; ::/0", true, "not a list of addresses"},
        {"DNS = 1.1.1.1 & calc", false, "not a list of resolver addresses or search domains"},
        {"DNS = 1.2.3.999", false, "not a list of resolver addresses or search domains"},
        {"DNS = -bad.example", false, "not a list of resolver addresses or search domains"},
        {"Endpoint = vpn.example.net", true, "not a host:port endpoint"},
        {"Endpoint = vpn.example.net:0", true, "not a host:port endpoint"},
        {"Endpoint = vpn.example.net:65536", true, "not a host:port endpoint"},
        {"Endpoint = 2001:db8::1:51820", true, "not a host:port endpoint"},
        {"Endpoint = [fe80::1%eth0]:51820", true, "not a host:port endpoint"},
        {"Endpoint = [2001:db8::1]51820", true, "not a host:port endpoint"},
        {"Endpoint = 1.2.3.999:51820", true, "not a host:port endpoint"},
        {"Endpoint = vpn_host:51820", true, "not a host:port endpoint"},
        {"ListenPort = 65536", false, "not a port number"},
        {"ListenPort = -1", false, "not a port number"},
        {"ListenPort = 0x10", false, "not a port number"},
        {"MTU = 575", false, "not an MTU from 576 to 65535"},
        {"MTU = 1420 1", false, "not an MTU from 576 to 65535"},
        {"FwMark = 0x123456789", false, "not a 32-bit mark or \"off\""},
        {"FwMark = 4294967296", false, "not a 32-bit mark or \"off\""},
        {"PersistentKeepalive = 65536", true, "not an interval in seconds or \"off\""},
        {"PersistentKeepalive = 25s", true, "not an interval in seconds or \"off\""},
    };
    for (const Case& c : cases) {
        const std::string text = c.peer ? peer_line(c.line) : interface_line(c.line);
        // Takes the key up to the first space, so each row needs a space before its '='; without
        // it, part of the value would end up in the expected reason.
        const std::string key = c.line.substr(0, c.line.find(' '));
        const WireGuardConfigCheck r = check_wireguard_config(text);
        EXPECT_FALSE(r.allowed) << c.line;
        EXPECT_EQ(r.reason,
                  "line " + std::string(c.peer ? "8" : "4") + ": " + key + ": " + c.reason)
            << c.line;
    }
}

TEST(WireGuardConfigCheck, ARefusalNeverRepeatsAValue) {
    // A mistyped key line still holds the secret before its '='.
    const std::string secret = "yAej0FG+kHXPto10pcs1dwAOh+ng3pGBOsMZcE4eDje";
    // Each line puts the secret where a message might quote it: in the key name, as the value, as
    // a section name, and as a line with no '='. The first ends in '=', so everything before that
    // sign reads as the key.
    const std::string lines[] = {
        "PrivateKey " + secret + "=",
        "PrivateKey = " + secret,
        "[" + secret + "]",
        secret,
    };
    for (const std::string& line : lines) {
        const WireGuardConfigCheck r = check_wireguard_config(interface_line(line));
        EXPECT_FALSE(r.allowed) << line;
        // Looks for the first eight characters only, so a shortened quote of the secret is caught
        // as well as a full one. The reasons differ from line to line and are not compared here.
        EXPECT_EQ(r.reason.find(secret.substr(0, 8)), std::string::npos) << r.reason;
    }
}

}  // namespace
}  // namespace tirn::protocol
