/*
 * Turns the command line into Options and runs one command against a Session, ending in an exit
 * code. parseOptions checks the words first; runCommand then picks the matching coroutine, awaits
 * it and closes the controller before handing back the code. Commands that touch the tunnel call
 * the controller, wait on its signals through waitUntil and read its state back through
 * statusJson, which text and JSON output share. Results go to o.out, while progress, prompts and
 * errors go to o.err, so results can be piped on their own; with --json a failure is also written
 * to o.out as an object.
 */
#include "commands.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cstdio>

#include <qcoro/qcorosignal.h>

#include "cli_session.h"
#include "controller/auth_controller.h"
#include "exit_codes.h"
#include "model/server_groups.h"
#include "service/tunnel_facade.h"
#include "utils/signal_wait.h"

namespace tirn::cli {

using namespace std::chrono_literals;

// Kept by hand: a new command or option has to be added here, in parseOptions and, for a command,
// in the chain of runCommand.
QString usage() {
    return QStringLiteral(
        "Usage: tirnvpn [--json] COMMAND [ARGS]\n"
        "  login USERNAME [--accept-data-notice]   password read from standard input\n"
        "  logout\n"
        "  status [--watch]\n"
        "  servers [SEARCH]\n"
        "  connect [LOCATION] [--protocol auto|wireguard|openvpn|ikev2] [--timeout SECONDS]\n"
        "          [--hops ID,ID[,ID] | --hops off] [--accept-data-notice]\n"
        "  disconnect\n"
        "  notifications\n"
        "LOCATION is a server id, or text found in a server's country or name.\n");
}

// Walks the words once; the first bare word becomes the command and later ones are positional, so
// options may stand before or after it. *json and *error are written only when there is something
// to report, so the caller must start with false and an empty string and then test *error. After
// an error the returned Options are only partly filled.
Options parseOptions(const QStringList& args, bool* json, QString* error) {
    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--json")) {
            *json = true;
        } else if (a == QLatin1String("--watch")) {
            o.watch = true;
        } else if (a == QLatin1String("--accept-data-notice")) {
            o.acceptDataNotice = true;
        } else if (a == QLatin1String("--protocol") || a.startsWith(QLatin1String("--protocol="))) {
            // Both spellings are taken. "--protocol=ikev2" gives "ikev2" from section(); plain
            // "--protocol" gives an empty string and takes the next word instead, with ++i so that
            // the loop doesn't read that word again as a command. A missing value stays empty and
            // fails the check against the list.
            QString value = a.section(QLatin1Char('='), 1);
            if (!a.contains(QLatin1Char('='))) value = i + 1 < args.size() ? args[++i] : QString();
            static const QStringList known = {"auto", "wireguard", "openvpn", "ikev2"};
            if (!known.contains(value)) {
                *error = QStringLiteral("--protocol takes auto, wireguard, openvpn or ikev2");
                return o;
            }
            o.protocol = value;
        } else if (a == QLatin1String("--hops")) {
            o.hops = i + 1 < args.size() ? args[++i] : QString();
            // One id followed by one or two more: "12,7" and "12,7,30" pass, "12" and "12,7,30,4"
            // do not. Since only digits and commas get through, connect can split and convert the
            // ids without checking them again.
            static const QRegularExpression list(QStringLiteral("^(off|\\d+(,\\d+){1,2})$"));
            if (!list.match(o.hops).hasMatch()) {
                *error = QStringLiteral("--hops takes 2 or 3 server ids (ID,ID[,ID]) or off");
                return o;
            }
        } else if (a == QLatin1String("--timeout")) {
            bool ok = false;
            // With no word after it, ok stays false and the option is refused, as are text, zero,
            // negative numbers and values too large for an int. Only the two-word form exists;
            // "--timeout=5" falls through to the unknown option branch.
            o.timeoutSeconds = i + 1 < args.size() ? args[++i].toInt(&ok) : 0;
            if (!ok || o.timeoutSeconds <= 0) {
                *error = QStringLiteral("--timeout takes a number of seconds");
                return o;
            }
        } else if (a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option ") + a;
            return o;
        } else if (o.command.isEmpty()) {
            o.command = a;
        } else {
            o.positional << a;
        }
    }
    static const QStringList commands = {"login",   "logout",     "status",       "servers",
                                         "connect", "disconnect", "notifications"};
    // The first rule that fails gives the message. These checks wait until the whole line is read
    // because an option may come before its command, as in "--watch status".
    if (o.command.isEmpty())
        *error = QStringLiteral("no command given");
    else if (!commands.contains(o.command))
        *error = QStringLiteral("unknown command ") + o.command;
    else if (o.watch && o.command != QLatin1String("status"))
        *error = QStringLiteral("--watch belongs to status");
    else if ((!o.protocol.isEmpty() || !o.hops.isEmpty()) && o.command != QLatin1String("connect"))
        *error = QStringLiteral("--protocol and --hops belong to connect");
    return o;
}

namespace {

void printJson(Output& o, const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    // Flushed at once so that a reader on a pipe gets each whole document as it is made, which
    // matters for status --watch, where the program keeps running.
    o.out << doc.toJson(QJsonDocument::Indented);
    o.out.flush();
}

// Prints only; the caller still has to return its own exit code. With --json the error goes out
// twice, as an object among the results and as plain text on the error stream.
void fail(Output& o, const QString& text) {
    if (o.json) {
        printJson(o, QJsonObject{{"error", text}});
    }
    o.err << "tirnvpn: " << text << "\n";
    o.err.flush();
}

// One line of standard input (the password: never taken from the command
// line, where other users' process lists would show it).
QString readLine() {
    // A fresh stream may read ahead and takes what it buffered with it when it goes, so a second
    // call could miss lines already piped in. The one line of the password is all that is read
    // this way.
    QTextStream in(stdin);
    return in.readLine();
}

// Expects the server's own field names and renames vpn_country to country for the output. A field
// that is absent comes out as JSON null, so the three keys are there for each server.
QJsonObject serverJson(const QVariantMap& s) {
    QJsonObject o;
    o["id"] = QJsonValue::fromVariant(s.value("id"));
    o["country"] = QJsonValue::fromVariant(s.value("vpn_country"));
    o["name"] = QJsonValue::fromVariant(s.value("name"));
    return o;
}

// The controller's label wins when it has one. Otherwise the tunnel's active protocol is used, but
// only while connected or in progress, so an idle tunnel gives an empty string instead of a
// protocol that isn't running.
QString activeProtocolLabel(HomeController& c) {
    if (!c.currentProtocolLabel().isEmpty()) return c.currentProtocolLabel();
    const VpnStage s = c.stage();
    if (s != VpnStage::connected && !stage::isInProgress(s)) return QString();
    switch (c.tunnel().activeProtocol()) {
        case VpnProtocol::wireguard:
            return ProtocolChoiceInfo::label(ProtocolChoice::wireguard);
        case VpnProtocol::ikev2:
            return ProtocolChoiceInfo::label(ProtocolChoice::ikev2);
        case VpnProtocol::openVpn:
            return ProtocolChoiceInfo::label(ProtocolChoice::openVpn);
    }
    return QString();
}

// Unknown values are written as null instead of being left out, so scripts can rely on the same
// keys in each state. printStatus tests for those nulls, and status --watch compares whole objects
// to detect a change, so a field added here that changes with time would make it print on each
// tick.
QJsonObject statusJson(HomeController& c) {
    QJsonObject o;
    o["state"] = c.vpnState();
    const QVariant selected = c.selectedServerValue();
    o["location"] = selected.isValid() ? QJsonValue(serverJson(selected.toMap())) : QJsonValue();
    const QString protocol = activeProtocolLabel(c);
    o["protocol"] = protocol.isEmpty() ? QJsonValue() : QJsonValue(protocol);
    o["public_ip"] = c.publicIp().isEmpty() ? QJsonValue() : QJsonValue(c.publicIp());
    o["connected_since"] = c.connectedAt().isValid()
                               ? QJsonValue(c.connectedAt().toUTC().toString(Qt::ISODate))
                               : QJsonValue();
    o["kill_switch_blocking"] = c.vpnState() == QLatin1String("kill_switch_active");
    return o;
}

void printStatus(Output& o, HomeController& c) {
    if (o.json) return printJson(o, statusJson(c));
    const QJsonObject s = statusJson(c);
    o.out << "State:     " << c.vpnState() << "\n";
    if (s["location"].isObject()) {
        const QJsonObject l = s["location"].toObject();
        o.out << "Location:  " << l["country"].toString() << " / " << l["name"].toString()
              << " (id " << l["id"].toVariant().toString() << ")\n";
    }
    if (!s["protocol"].isNull()) o.out << "Protocol:  " << s["protocol"].toString() << "\n";
    // The line is printed even before the address is known, with "..." in its place, unlike the
    // location and protocol lines, which are left out when empty.
    o.out << "Public IP: " << (c.publicIp().isEmpty() ? QStringLiteral("...") : c.publicIp())
          << "\n";
    if (c.connectedAt().isValid()) o.out << "Connected: " << c.durationText() << "\n";
    o.out.flush();
}

// Waits until `done` holds, re-checking after each signal of the
// controller, at most `limit`.
template <typename Pred>
QCoro::Task<bool> waitUntil(HomeController& c, Pred done, std::chrono::milliseconds limit) {
    // The deadline is fixed once, so signals arriving early can't stretch the wait. Each pause is
    // the shorter of the time left and 500 ms: with a limit of 1200 ms and no signal the pauses
    // are about 500, 500 and 200. The tick catches conditions that change without displayChanged.
    // The condition is tested before the time, so one that already holds succeeds at once, and it
    // gets a last look after the final pause.
    const QDateTime end = QDateTime::currentDateTimeUtc().addMSecs(limit.count());
    while (!done()) {
        const qint64 left = QDateTime::currentDateTimeUtc().msecsTo(end);
        if (left <= 0) co_return false;
        // Any observable change, or a tick, re-checks.
        co_await signalWithin(&c, &HomeController::displayChanged,
                              std::chrono::milliseconds(std::min<qint64>(left, 500)));
    }
    co_return true;
}

QCoro::Task<int> login(Session& s, const Options& opts, Output& o) {
    if (opts.positional.size() != 1) {
        fail(o, QStringLiteral("login takes one user name; the password comes on standard input"));
        co_return kUsage;
    }
    // Consent is settled before the password is read or the sign-in request is made, so a refusal
    // here leaves standard input untouched.
    VpnDataConsent* consent = s.controller().dataConsent();
    if (!consent->hasConsent()) {
        if (!opts.acceptDataNotice) {
            fail(o, QStringLiteral("the data notice must be accepted first (--accept-data-notice); "
                                   "read it at ") +
                        consent->privacyPageUrl());
            co_return kConsentDeclined;
        }
        // The flag on the command line is the user's answer, so the asker says yes without a
        // prompt. The outcome of ensureConsent still decides whether the command goes on.
        consent->setAsker([]() -> QCoro::Task<bool> { co_return true; });
        const bool agreed = co_await consent->ensureConsent();
        if (!agreed) co_return kConsentDeclined;
    }
    // The prompt appears only for a person at a terminal, and on the error stream, so it never
    // mixes with the results.
    if (o.interactive) {
        o.err << "Password: ";
        o.err.flush();
    }
    const QString password = readLine();
    AuthController auth(s.api(), s.store());
    const ResponseModel result = co_await auth.login(opts.positional.first(), password);
    if (!result.isSuccess) {
        // A result without a status code counts as 0. Codes 401, 422 and 429 mean the backend
        // answered and refused; everything else, such as 0 or 500, is reported as the backend
        // being unreachable.
        const int status = result.statusCode.value_or(0);
        fail(o, QStringLiteral("sign-in failed (%1)").arg(status));
        co_return (status == 401 || status == 422 || status == 429) ? kSignInRefused
                                                                    : kBackendUnreachable;
    }
    if (o.json)
        printJson(o, QJsonObject{{"signed_in", true}, {"username", opts.positional.first()}});
    else
        o.out << "Signed in as " << opts.positional.first() << "\n";
    co_return kOk;
}

QCoro::Task<int> logout(Session& s, Output& o) {
    if (!s.signedIn()) {
        fail(o, QStringLiteral("not signed in"));
        co_return kNotSignedIn;
    }
    s.controller().accountSecurity()->logOut();
    // logOut is not awaited itself, so this wait holds back the success line until accountSecurity
    // reports that it is idle.
    co_await s.controller().accountSecurity()->idle();
    if (o.json)
        printJson(o, QJsonObject{{"signed_in", false}});
    else
        o.out << "Signed out\n";
    co_return kOk;
}

QCoro::Task<int> servers(Session& s, const Options& opts, Output& o) {
    if (!s.signedIn()) {
        fail(o, QStringLiteral("not signed in"));
        co_return kNotSignedIn;
    }
    HomeController& c = s.controller();
    co_await c.fetchServers();
    // The emptiness of the list is the only test for failure; fetchServers' own outcome isn't
    // looked at.
    if (c.servers().isEmpty()) {
        fail(o, QStringLiteral("no server list from the backend"));
        co_return kBackendUnreachable;
    }
    ServerGroups list;
    list.setServers(c.servers(), QString());
    const QString search = opts.positional.join(QLatin1Char(' '));
    const QString selectedKey = c.selected() ? ServerGroups::keyOf(*c.selected()) : QString();
    int matched = 0;
    // The groups hold positions in list.servers(), not servers, so list must stay alive and
    // unchanged while they are walked. The search words were joined with spaces, so "servers New
    // York" looks for "New York"; no words give an empty search.
    const QList<ServerGroup> groups = list.group(search, selectedKey, &matched);
    if (o.json) {
        QJsonArray servers;
        // JSON gets one flat array in group order; the group names and the count appear in the
        // text form only.
        for (const ServerGroup& g : groups)
            for (const int i : g.servers)
                servers.append(serverJson(list.servers()[i].toJson().toVariantMap()));
        printJson(o, servers);
        co_return kOk;
    }
    for (const ServerGroup& g : groups) {
        o.out << g.name << "\n";
        for (const int i : g.servers) {
            const Server& server = list.servers()[i];
            o.out << "  " << server.id.toVariant().toString() << "\t"
                  << server.name.value_or(QString()) << "\n";
        }
    }
    o.out << matched << " servers available\n";
    co_return kOk;
}

// A number is looked up as an id and nothing else, so "12" never falls back to names. Other text
// is compared without regard to case, first for equality across the whole list and only then as a
// part: with Nigeria listed before Niger, "niger" still gives Niger. Within a pass the first
// server in list order wins. Don't call it with empty text, which is contained in every name;
// connect takes another path then.
std::optional<Server> findLocation(HomeController& c, const QString& text) {
    bool isId = false;
    const qint64 id = text.toLongLong(&isId);
    if (isId) return c.findServerById(id);
    const QString needle = text.toLower();
    for (const Server& s : c.servers())
        if (s.vpn_country.value_or(QString()).toLower() == needle ||
            s.name.value_or(QString()).toLower() == needle)
            return s;
    for (const Server& s : c.servers())
        if (s.vpn_country.value_or(QString()).toLower().contains(needle) ||
            s.name.value_or(QString()).toLower().contains(needle))
            return s;
    return std::nullopt;
}

QCoro::Task<int> connect(Session& s, const Options& opts, Output& o) {
    if (!s.signedIn()) {
        fail(o, QStringLiteral("not signed in"));
        co_return kNotSignedIn;
    }
    HomeController& c = s.controller();
    VpnDataConsent* consent = c.dataConsent();
    if (!consent->hasConsent()) {
        if (!opts.acceptDataNotice) {
            fail(o,
                 QStringLiteral("the data notice must be accepted first (--accept-data-notice)"));
            co_return kConsentDeclined;
        }
        consent->setAsker([]() -> QCoro::Task<bool> { co_return true; });
        const bool agreed = co_await consent->ensureConsent();
        if (!agreed) co_return kConsentDeclined;
    }
    // Without --hops neither branch runs and the multi-hop setting stays as it was. When a chain
    // is given, the ids go in before the switch is turned on, so multi-hop isn't enabled with an
    // earlier chain; "12,7" keeps its order as 12, then 7.
    if (opts.hops == QLatin1String("off")) {
        c.setMultiHop(false);
    } else if (!opts.hops.isEmpty()) {
        QVariantList ids;
        for (const QString& id : opts.hops.split(QLatin1Char(',')))
            ids.append(id.toLongLong());
        c.setMultiHopServerIds(ids);
        c.setMultiHop(true);
    }
    if (!opts.protocol.isEmpty()) {
        // The command line says "openvpn"; the stored choice is OpenVPN over UDP.
        const QString key = opts.protocol == QLatin1String("openvpn")
                                ? QStringLiteral("openvpn_udp")
                                : opts.protocol;
        co_await c.changeProtocolTo(ProtocolChoiceInfo::fromKey(key));
    }
    co_await c.onInit();
    // connectToVpn acts as a toggle, and disconnect uses it to end a tunnel, so going on while
    // connected could take the tunnel down. onInit has to run first, because it finds a tunnel
    // left by an earlier run.
    if (c.stage() == VpnStage::connected) {
        fail(o, QStringLiteral("already connected; disconnect first"));
        co_return kFailed;
    }
    // findLocation searches this list, so it must be filled before the location is resolved.
    if (c.servers().isEmpty()) co_await c.fetchServers();
    bool noLocation = false;
    QStringList messages;
    // The context object for the connections below. Their lambdas hold references to locals of
    // this coroutine, and the connections end with guard on whichever return is taken, so later
    // signals of the longer-lived controller can't reach them.
    QObject guard;
    QObject::connect(&c, &HomeController::userMessage, &guard,
                     [&](HomeController::MessageKind, const QString& title, const QString& text) {
                         messages << title + QStringLiteral(": ") + text;
                         o.err << title << ": " << text << "\n";
                         o.err.flush();
                         // The title is matched word for word, so it must stay the same as the one
                         // the controller sends; otherwise noLocation stays false and the command
                         // goes on to the wait.
                         if (title == QLatin1String("No servers available")) noLocation = true;
                     });
    // The progress line: each stage and protocol as it comes.
    QString lastProgress;
    const auto progress = [&] {
        const QVariantMap sel = c.selectedServerValue().toMap();
        const QString line =
            QStringLiteral("[%1] %2 %3")
                .arg(c.vpnState(), c.currentProtocolLabel(), sel.value("vpn_country").toString());
        // Two signals feed this lambda and one change may raise both, so a line equal to the last
        // one is dropped.
        if (line == lastProgress) return;
        lastProgress = line;
        o.err << line << "\n";
        o.err.flush();
    };
    QObject::connect(&c, &HomeController::vpnStateChanged, &guard, progress);
    // Remembers that the stage has left its resting state. It is recorded from the signal as well
    // as in the wait, and connected before the start, so an attempt that rises and fails between
    // two checks is still seen as ended instead of being waited on until the timeout.
    bool began = false;
    QObject::connect(&c, &HomeController::vpnStateChanged, &guard, [&] {
        if (c.stage() != VpnStage::disconnected && c.stage() != VpnStage::killSwitchActive)
            began = true;
    });
    QObject::connect(&c, &HomeController::currentProtocolLabelChanged, &guard, progress);

    const QString location = opts.positional.join(QLatin1Char(' '));
    if (!location.isEmpty()) {
        std::optional<Server> server = findLocation(c, location);
        if (!server) {
            fail(o, QStringLiteral("no server matches \"%1\"").arg(location));
            co_return kNoLocation;
        }
        // No connectToVpn follows on this path; starting the connection is left to selectServer.
        co_await c.selectServer(*server);
    } else {
        co_await c.connectToVpn();
    }
    // Checked before the wait, since with no server to try there may be no attempt whose end could
    // be awaited.
    if (noLocation) co_return kNoLocation;
    // The attempt has ended once the state came back down after it began
    // (its first stage may come a moment after the start was handed over).
    const auto down = [&] {
        return c.stage() == VpnStage::disconnected || c.stage() == VpnStage::killSwitchActive;
    };
    // Two endings count: a settled connection, or a fall back to rest after a start. From
    // disconnected, began is false and the wait goes on; connecting sets began; a return to
    // disconnected then ends it. A connected stage with the hold or the chain runner still active
    // is not yet an end, since the stage may change again.
    const bool settled = co_await waitUntil(
        c,
        [&] {
            if (!down()) began = true;
            // A chain is done once its runner is; a switch once the hold ends.
            return (c.stage() == VpnStage::connected && !c.holdConnectedUi() &&
                    !c.multiHopRunning()) ||
                   (began && down());
        },
        std::chrono::seconds(opts.timeoutSeconds));
    if (!settled) {
        fail(o, QStringLiteral("no connection within %1 s").arg(opts.timeoutSeconds));
        co_return kTimedOut;
    }
    // The wait ends the same way for success and failure, so the stage is read again to tell them
    // apart.
    if (c.stage() != VpnStage::connected) {
        fail(o, QStringLiteral("connection failed (state %1)").arg(c.vpnState()));
        co_return kConnectFailed;
    }
    // The address the echo sees through the tunnel.
    co_await waitUntil(
        c, [&] { return !c.publicIp().isEmpty(); }, 15s);
    // Reached even when the wait for the address ran out: the connection still counts as a
    // success, with public_ip null or "..." in the text. The collected messages are added for JSON
    // readers; they have already gone to the error stream as they came.
    if (o.json) {
        QJsonObject result = statusJson(c);
        QJsonArray notes;
        for (const QString& m : std::as_const(messages))
            notes.append(m);
        result["messages"] = notes;
        printJson(o, result);
    } else {
        printStatus(o, c);
    }
    co_return kOk;
}

// A second invocation: the engines find the tunnel the first one left (the
// service holds the VPN core, the WireGuard tunnel service and the IKEv2
// dial-up connection outlive the program that started them), and the
// button then disconnects it, keeping the kill switch when it is on.
QCoro::Task<int> disconnect(Session& s, Output& o) {
    HomeController& c = s.controller();
    co_await c.onInit();
    // An active kill switch matches neither branch and is left as it is, so this command doesn't
    // lift the block.
    if (c.stage() == VpnStage::connected) {
        co_await c.connectToVpn();
    } else if (c.stage() != VpnStage::killSwitchActive) {
        // Nothing up by the engines' reading; a stop still clears whatever a
        // start in progress left behind.
        co_await c.tunnel().stopVpn(c.killSwitch());
    }
    // The state and the exit code are read below, so the queued tunnel steps must be finished
    // first.
    co_await c.tunnel().idle();
    if (o.json)
        printJson(o, statusJson(c));
    else
        o.out << "State:     " << c.vpnState() << "\n";
    // Only a tunnel that is still connected is a failure. Having had nothing to disconnect, or
    // ending with the kill switch active, gives kOk.
    co_return c.stage() == VpnStage::connected ? kFailed : kOk;
}

QCoro::Task<int> status(Session& s, const Options& opts, Output& o) {
    HomeController& c = s.controller();
    co_await c.onInit();
    // The echo answers within a few seconds; a status without it still prints.
    co_await waitUntil(
        c, [&] { return !c.publicIp().isEmpty(); }, 10s);
    printStatus(o, c);
    if (!opts.watch) co_return kOk;
    for (;;) {
        // Taken right after printing with no suspension in between, so no change slips past
        // unseen. The comparison uses statusJson, which holds the start time but not the running
        // duration, so a steady connection prints nothing new. The loop has no exit of its own:
        // --watch runs until the program is ended.
        const QJsonObject before = statusJson(c);
        co_await signalWithin(&c, &HomeController::displayChanged, 1000ms);
        if (statusJson(c) != before) {
            // The divider is left out with --json, where it would break the series of JSON
            // documents.
            if (!o.json) o.out << "--\n";
            printStatus(o, c);
        }
    }
}

QCoro::Task<int> notifications(Session& s, Output& o) {
    if (!s.signedIn()) {
        fail(o, QStringLiteral("not signed in"));
        co_return kNotSignedIn;
    }
    NotificationInbox& inbox = s.inbox();
    // fetch comes before loadHistory, and the rows are read only after both are done. Neither
    // outcome is checked, so what prints is whatever the history then holds.
    co_await inbox.fetch();
    co_await inbox.loadHistory();
    QJsonArray list;
    for (const QJsonObject& m : inbox.history()) {
        // The mark goes on a copy, leaving the inbox's entry unchanged, and isUnread is asked
        // about the original. Both output forms read the mark from these rows.
        QJsonObject row = m;
        row["unread"] = inbox.isUnread(m);
        list.append(row);
    }
    if (o.json) {
        printJson(o, QJsonObject{{"unread_count", inbox.unreadCount()}, {"notifications", list}});
        co_return kOk;
    }
    for (const QJsonValue& v : std::as_const(list)) {
        const QJsonObject m = v.toObject();
        o.out << (m["unread"].toBool() ? "* " : "  ") << m["title"].toString() << "\n";
        // The message field is preferred and body is the fallback; with both empty only the title
        // line prints.
        const QString body =
            m["message"].toString().isEmpty() ? m["body"].toString() : m["message"].toString();
        if (!body.isEmpty()) o.out << "    " << body << "\n";
    }
    o.out << inbox.unreadCount() << " unread\n";
    co_return kOk;
}

}  // namespace

// opts is taken by value so that it lives in this coroutine's frame and the references given to
// the commands stay valid across suspensions. session and o are references, so the caller must
// keep both alive until the task is done.
QCoro::Task<int> runCommand(Session& session, Options opts, Output& o) {
    // Stands when no branch matches. parseOptions refuses unknown names beforehand, so its list
    // and this chain must agree.
    int code = kFailed;
    if (opts.command == QLatin1String("login"))
        code = co_await login(session, opts, o);
    else if (opts.command == QLatin1String("logout"))
        code = co_await logout(session, o);
    else if (opts.command == QLatin1String("status"))
        code = co_await status(session, opts, o);
    else if (opts.command == QLatin1String("servers"))
        code = co_await servers(session, opts, o);
    else if (opts.command == QLatin1String("connect"))
        code = co_await connect(session, opts, o);
    else if (opts.command == QLatin1String("disconnect"))
        code = co_await disconnect(session, o);
    else if (opts.command == QLatin1String("notifications"))
        code = co_await notifications(session, o);
    // Runs whatever code the command returned, early refusals included, so the controller is
    // closed before the caller gets the result.
    co_await session.controller().onClose();
    co_return code;
}

}  // namespace tirn::cli
