// The hardened configuration written from a server's OpenVPN profile: one
// table of profile -> file cases. Every file written must pass the service's
// screen of the core's configuration.
#include <QTest>

#include "protocol/openvpn_options.h"
#include "service/openvpn_config_writer.h"

using namespace tirn;

namespace {

// The backslashes are deliberate: the expected lines hold this path with forward slashes inside
// quotes. OpenVPN reads a backslash in its configuration as an escape character, so a path copied
// unchanged would not name the same file.
const QString kAuth = QStringLiteral("C:\\ProgramData\\TirnVPN\\auth.txt");

// Empty when the service would start the core on `text`, else its reason.
QString serviceRefusal(const QString& text) {
    // The reason is compared with QString() by the callers. Qt treats a null and an empty string
    // as equal, so an accepted file passes, while a refused one prints its reason in the failure
    // message.
    return QString::fromStdString(protocol::openvpn::screen_config(text.toStdString()).reason);
}

// Everything appended to a profile that has none of the directives.
const QString kDefaults = QStringLiteral(
    "\npersist-tun\n\nverb 3\n\nresolv-retry infinite\n\nremote-cert-tls server\n"
    "\nredirect-gateway def1 bypass-dhcp\n\ndev tun\n\nwindows-driver ovpn-dco\n"
    "\npull-filter ignore \"comp-lzo\"\npull-filter ignore \"compress\"\n"
    "pull-filter ignore \"block-outside-dns\"\n\nblock-ipv6\n\nconnect-retry 3 300\n"
    "\nconnect-timeout 30\n\nserver-poll-timeout 30\n\nkeepalive 10 60\n");

}  // namespace

// Qt Test runs each `_data` slot first, then calls the slot of the same name once per row, with
// QFETCH reading that row's columns. wholeFile pins the exact text, and so the order of appended
// blocks; rules checks chosen lines in richer profiles, where a full expected file would hide the
// point of the row. Both also pass the result through serviceRefusal, so a directive that the
// writer emits and the screen rejects fails here. The remaining slots cover a path with spaces and
// the facts returned beside the text.
class ConfigWriterTest : public QObject {
    Q_OBJECT
  private slots:
    // Whole files for the simplest profiles.
    void wholeFile_data() {
        // Each row must stream its values in the order of these columns and with exactly these
        // types. QFETCH looks a column up by name, so the variable names in the test slot have to
        // match too.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // The profile has no final line feed, so the writer must add one before auth-user-pass.
        // The blank line after the credentials comes from kDefaults, which starts with a line feed
        // of its own.
        QTest::newRow("bare profile, credentials")
            << "client\nremote vpn.example.net 1194"
            << "u"
            << "p"
            << "client\nremote vpn.example.net 1194\nauth-user-pass "
               "\"C:/ProgramData/TirnVPN/auth.txt\"\n" +
                   kDefaults + "\nmanagement 127.0.0.1 12345\n\ntls-version-min 1.2\n";
        // A user name alone does not count as credentials. With the password empty, no
        // auth-user-pass line is written and management-query-passwords follows the management
        // line directly, taking the place of the blank line seen in the row above.
        QTest::newRow("bare profile, no password: the core asks over management")
            << "client\nremote vpn.example.net 1194"
            << "u"
            << ""
            << "client\nremote vpn.example.net 1194" + kDefaults +
                   "\nmanagement 127.0.0.1 12345\nmanagement-query-passwords\n"
                   "tls-version-min 1.2\n";
        // A tls-version-min in the profile suppresses the closing 1.2 block, which leaves
        // management-query-passwords as the last line. That line must bring its own line feed. The
        // profile has no `client` either, and the other defaults are still appended in full.
        QTest::newRow("own tls-version-min, no credentials: the file still ends in a line feed")
            << "tls-version-min 1.3"
            << ""
            << ""
            << "tls-version-min 1.3" + kDefaults +
                   "\nmanagement 127.0.0.1 12345\nmanagement-query-passwords\n";
    }
    void wholeFile() {
        QFETCH(QString, profile);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        // The members are filled by position, and user, password and profile are all strings.
        // Swapping two of them would still compile and only show up as a wrong file.
        VpnConfig config{user, password, profile, VpnProtocol::openVpn, {}, {}};
        OpenVpnConfigFile file = buildOpenVpnConfig(config, kAuth, 12345);
        QCOMPARE(file.text, expected);
        // Both halves are needed: the second row, with user "u" and an empty password, must report
        // false.
        QCOMPARE(file.hasCredentials, !user.isEmpty() && !password.isEmpty());
        // The count is the number of pieces between line feeds, not of lines with text. A file
        // ending in a line feed has an empty last piece, so "a\nb\n" counts as 3.
        QCOMPARE(file.lineCount, int(expected.split('\n').size()));
        QCOMPARE(serviceRefusal(file.text), QString());
    }

    // One rule per row: what the profile holds, lines the file must hold
    // and lines it must not hold (compared as whole lines).
    void rules_data() {
        // An entry in `present` may span several lines, which pins that they are adjacent and in
        // order. Entries in `absent` are single lines, so each one is ruled out on its own.
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // Ciphers.
        QTest::newRow("CBC cipher gains data-ciphers right after it")
            << "cipher AES-256-CBC\nauth SHA256" << true
            << QStringList{"cipher AES-256-CBC\ndata-ciphers AES-256-CBC:AES-256-GCM:AES-128-GCM\n"
                           "auth SHA256"}
            << QStringList{};
        // The configured cipher leads the list and is not repeated. AES-256-CBC is put in front of
        // the two GCM names, whereas AES-256-GCM is already one of them, so this list has three
        // different names and ends with CHACHA20-POLY1305.
        QTest::newRow("GCM cipher gains the fixed list")
            << "cipher AES-256-GCM" << true
            << QStringList{"cipher AES-256-GCM\ndata-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305"}
            << QStringList{};
        // The profile's own list wins even though the cipher line comes later. The absent entry is
        // the line that the same CBC cipher gains in the first row, so a writer looking only at
        // the cipher line would fail here.
        QTest::newRow("data-ciphers before cipher: nothing added")
            << "data-ciphers AES-128-GCM\ncipher AES-256-CBC" << true
            << QStringList{"data-ciphers AES-128-GCM\ncipher AES-256-CBC"}
            << QStringList{"data-ciphers AES-256-CBC:AES-256-GCM:AES-128-GCM"};
        QTest::newRow("empty cipher name: nothing added")
            << "cipher  " << true << QStringList{} << QStringList{"data-ciphers"};

        // Dropped directives.
        QTest::newRow("privilege, script, log and management lines are dropped")
            << "user nobody\ngroup nogroup\ngroup nobody\nfast-io\nkeysize 256\ncompress\n"
               "daemon\nmanagement-query-passwords\nauth-user-pass\nncp-ciphers AES\n"
               "ncp-disable\nkeysize 128\ncomp-lzo yes\ncompress lz4\n"
               "auth-user-pass /etc/creds\nscript-security 2\nup /bin/evil\ndown /bin/evil\n"
               "plugin x.so\nlog /tmp/x\nlog-append /tmp/x\ndaemon tirn\nmanagement 0.0.0.0 7505\n"
               "socks-proxy PROXY 1080\nhttp-proxy PROXYHOST 8080\nremote a.example 1194"
            << true << QStringList{"remote a.example 1194"}
            << QStringList{"user nobody",
                           "group nogroup",
                           "group nobody",
                           "fast-io",
                           "keysize 256",
                           "compress",
                           "daemon",
                           "ncp-ciphers AES",
                           "ncp-disable",
                           "keysize 128",
                           "comp-lzo yes",
                           "compress lz4",
                           "auth-user-pass /etc/creds",
                           "script-security 2",
                           "up /bin/evil",
                           "down /bin/evil",
                           "plugin x.so",
                           "log /tmp/x",
                           "log-append /tmp/x",
                           "daemon tirn",
                           "management 0.0.0.0 7505",
                           "socks-proxy PROXY 1080",
                           "http-proxy PROXYHOST 8080",
                           "auth-user-pass"};
        // The setenv line with tabs checks that the option name is split off at any blank, not
        // just at a space. Listing "x" and "remote b.example 443" as absent shows that the body of
        // a dropped block goes with its tags; a body left behind would be read as directives. The
        // <ca> block stays, while `ca ca.crt`, the same option naming a file, goes.
        QTest::newRow("options outside the service's table are dropped, blocks whole")
            << "client\nsetenv opt plugin /tmp/x.so\nsetenv\topt\tblock-outside-dns\n"
               "writepid /tmp/pid\nignore-unknown-option plugin\nconfig /tmp/other.ovpn\n"
               "management-hold\nhttp-proxy proxy.example 8080 /root/creds basic\n"
               "socks-proxy proxy.example 1080 /root/creds\ntls-auth ta.key 1\nca ca.crt\n"
               "<plugin>\nx\n</plugin>\n<ca>\nabc\n</ca>\n"
               "<connection>\nremote b.example 443\nsetenv opt plugin /tmp/x.so\n</connection>\n"
               "<auth-user-pass>\nu\np\n</auth-user-pass>\nremote a.example 1194"
            << true << QStringList{"client", "<ca>\nabc\n</ca>", "remote a.example 1194"}
            << QStringList{"setenv opt plugin /tmp/x.so",
                           "setenv\topt\tblock-outside-dns",
                           "writepid /tmp/pid",
                           "ignore-unknown-option plugin",
                           "config /tmp/other.ovpn",
                           "management-hold",
                           "http-proxy proxy.example 8080 /root/creds basic",
                           "socks-proxy proxy.example 1080 /root/creds",
                           "tls-auth ta.key 1",
                           "ca ca.crt",
                           "<plugin>",
                           "x",
                           "<connection>",
                           "remote b.example 443",
                           "<auth-user-pass>"};
        // The first closing tag stands behind a vertical tab, which C's isspace counts as white
        // space. If the core ends the block there, the plugin line is no longer certificate text
        // but a directive. Nothing from the block may therefore survive, and the remote after the
        // plain closing tag is expected to go as well.
        QTest::newRow("a block the core would end early goes, up to where the core ends it")
            << "<ca>\nabc\n\v</ca>\nplugin /tmp/x.so\n</ca>\nremote a.example" << true
            << QStringList{} << QStringList{"abc", "plugin /tmp/x.so", "remote a.example"};
        // The cipher line keeps its quotes as written, but the name is unquoted before it is
        // joined into the list. Otherwise the quotes would end up in the middle of a
        // colon-separated value.
        QTest::newRow("a quoted cipher name gains a data-ciphers line the core reads")
            << "cipher \"AES-256-CBC\"" << true
            << QStringList{"cipher \"AES-256-CBC\"\ndata-ciphers AES-256-CBC:AES-256-GCM:AES-128-GCM"}
            << QStringList{};
        // This is the counterpart to the dropped lines above: a real host with just a port stays,
        // whereas the literal PROXYHOST, or a further argument naming a credentials file, gets the
        // line removed.
        QTest::newRow("a proxy line without PROXY stays")
            << "http-proxy proxy.example 8080" << true
            << QStringList{"http-proxy proxy.example 8080"} << QStringList{};
        // Trimming matters in both directions. The indented verb 4 must count as the profile's own
        // setting, so no verb 3 is added, and the tab in front of comp-lzo must not let it slip
        // past the drop rule.
        QTest::newRow("indented directives are judged trimmed, kept as written")
            << "  verb 4\n\tcomp-lzo" << true << QStringList{"  verb 4"}
            << QStringList{"verb 3", "\tcomp-lzo"};

        // Comments and blank lines.
        QTest::newRow("comment naming auth-user-pass is dropped, others kept")
            << "# uses auth-user-pass\n; keep me\n# and me" << true
            << QStringList{"; keep me", "# and me"} << QStringList{"# uses auth-user-pass"};
        QTest::newRow("leading blanks removed, inner blanks kept")
            << "\n  \nclient\n\nremote a.example" << true
            << QStringList{"client\n\nremote a.example"} << QStringList{};

        // Line ends.
        QTest::newRow("CR LF and lone CR become LF")
            << "client\r\nremote a.example 1194\rproto udp\r\n"
            << true << QStringList{"client\nremote a.example 1194\nproto udp"} << QStringList{};

        // Appended blocks and their conditions.
        QTest::newRow("own settings suppress the defaults")
            << "persist-tun\nverb 5\nresolv-retry 10\nremote-cert-tls server\n"
               "redirect-gateway def1\ndev-type tun\nwindows-driver wintun\n"
               "pull-filter accept \"route\"\nblock-ipv6\nconnect-retry 5\nconnect-timeout 10\n"
               "server-poll-timeout 5\nkeepalive 5 30\ntls-version-min 1.3"
            << true << QStringList{}
            << QStringList{"verb 3",
                           "resolv-retry infinite",
                           "redirect-gateway def1 bypass-dhcp",
                           "dev tun",
                           "windows-driver ovpn-dco",
                           "pull-filter ignore \"comp-lzo\"",
                           "connect-retry 3 300",
                           "connect-timeout 30",
                           "server-poll-timeout 30",
                           "keepalive 10 60",
                           "tls-version-min 1.2"};
        // A profile with `pull` and no redirect-gateway keeps its own routing, so traffic is not
        // forced into the tunnel. With `client` instead, as in the first whole-file row, the
        // default is added.
        QTest::newRow("pull without redirect-gateway: none added")
            << "pull" << true << QStringList{"pull"}
            << QStringList{"redirect-gateway def1 bypass-dhcp"};
        // Here "\nping" occurs in the profile, so the keepalive default is left out. The next row
        // has the same directive without a line feed before it and gets the default.
        QTest::newRow("a ping line suppresses keepalive")
            << "client\nping 10" << true << QStringList{"ping 10"}
            << QStringList{"keepalive 10 60"};
        QTest::newRow("a first-line ping does not (only a line after a line feed counts)")
            << "ping 10" << true << QStringList{"keepalive 10 60"} << QStringList{};
        // The default is skipped for any device type, not only tun. In the row of own settings,
        // `dev-type tun` alone has the same effect.
        QTest::newRow("dev line suppresses dev tun")
            << "dev tap" << true << QStringList{"dev tap"} << QStringList{"dev tun"};

        // Credentials.
        QTest::newRow("profile asks for auth-user-pass, no password on the record")
            << "auth-user-pass\nremote a.example" << false
            << QStringList{"management-query-passwords"}
            << QStringList{"auth-user-pass", "auth-user-pass \"C:/ProgramData/TirnVPN/auth.txt\""};
        // Once the credentials file is named, the core has no need to ask over management, so the
        // two lines exclude each other.
        QTest::newRow("credentials: quoted path with forward slashes")
            << "remote a.example" << true
            << QStringList{"auth-user-pass \"C:/ProgramData/TirnVPN/auth.txt\""}
            << QStringList{"management-query-passwords"};
    }
    void rules() {
        QFETCH(QString, profile);
        QFETCH(bool, credentials);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The user name is filled in for every row, so `credentials` false means a missing
        // password, not an empty record. The password is a word that appears in no profile, which
        // lets the check further down search the whole text for it.
        VpnConfig config{"user", credentials ? "secret" : "", profile, VpnProtocol::openVpn, {},
                         {}};
        const QString text = buildOpenVpnConfig(config, kAuth, 11000).text;
        // The added line feed gives the first line the same frame as the others, so one search for
        // '\n' + line + '\n' finds whole lines anywhere. Without it, `client` at the very start
        // would be missed.
        const QString framed = '\n' + text;
        for (const QString& lines : present)
            QVERIFY2(framed.contains('\n' + lines + '\n'), qPrintable(lines + "\n---\n" + text));
        // Whole-line matching is what lets a bare `auth-user-pass` be absent while the generated
        // line with its quoted path is present in the same file.
        for (const QString& line : absent)
            QVERIFY2(!framed.contains('\n' + line + '\n'), qPrintable(line + "\n---\n" + text));
        // The last line can be found by the framed search only because of this final line feed.
        QVERIFY(text.endsWith('\n'));
        QVERIFY(!text.contains('\r'));
        // The port differs from the 12345 in wholeFile, so a fixed port in the writer could not
        // pass both tests.
        QVERIFY(text.contains("\nmanagement 127.0.0.1 11000\n"));
        QVERIFY(!text.contains("secret"));  // the password only ever goes to auth.txt
        QCOMPARE(serviceRefusal(text), QString());
    }

    // OpenVPN splits a directive at blanks, so without the quotes this path would break after "Jo"
    // and the rest would be read as further arguments.
    void perUserFolderWithSpaces() {
        VpnConfig config{"u", "p", "client", VpnProtocol::openVpn, {}, {}};
        const QString text =
            buildOpenVpnConfig(config, "C:\\Users\\Jo Doe\\AppData\\TirnVPN\\vpn_configs\\auth.txt",
                               12000)
                .text;
        QVERIFY(text.contains(
            "\nauth-user-pass \"C:/Users/Jo Doe/AppData/TirnVPN/vpn_configs/auth.txt\"\n"));
    }

    void logFacts_data() {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("customDriver");
        // The writer appends a windows-driver line of its own to this profile, and customDriver
        // must still be false. The flag therefore reflects what the profile said, not what the
        // finished file contains.
        QTest::newRow("no proto line") << "client"
                                       << "auto" << false;
        // The protocol is reported in lower case however the profile spells it: "TCP-Client"
        // becomes "tcp-client".
        QTest::newRow("proto TCP-client, custom driver")
            << "proto TCP-Client\nwindows-driver wintun"
            << "tcp-client" << true;
    }
    void logFacts() {
        QFETCH(QString, profile);
        QFETCH(QString, protocol);
        QFETCH(bool, customDriver);
        OpenVpnConfigFile file =
            buildOpenVpnConfig(VpnConfig{"", "", profile, VpnProtocol::openVpn, {}, {}}, kAuth, 1);
        QCOMPARE(file.protocol, protocol);
        QCOMPARE(file.customDriver, customDriver);
    }
};

// This builds a main with a QCoreApplication and no GUI. The moc file has to be included below
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(ConfigWriterTest)
#include "openvpn_config_writer_test.moc"
