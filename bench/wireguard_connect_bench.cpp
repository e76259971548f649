// WindowsWireguardEngine::startVpn to "connected" against the raw bring-up
// of the same tunnel (wireguard-go, wg setconf, ip) on the same peer in the
// same run; the fast server switch against a full reconnect. The waits the
// engine and the service spend whatever happens are reported apart. Run
// through wireguard_connect_bench.sh (root, network namespaces).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "bench_support.h"
#include "controller/pref.h"
#include "platform/process_runner.h"
#include "protocol/service_protocol.h"
#include "service/service_command_link.h"
#include "service/windows_wireguard_engine.h"
#include "service/wireguard_paths.h"

using namespace tirn;
using namespace tirn::bench;
using namespace std::chrono_literals;
using tirn::e2e::env;
using tirn::e2e::readText;
using tirn::e2e::work;

namespace {

bool tunnelInterface() {
    return e2e::hasInterface("TirnVPN");
}

// Rounds to whole milliseconds: 512.4 and 498.7 become "512 499".
QString all(const std::vector<double>& values) {
    QStringList texts;
    for (double v : values)
        texts << QString::number(v, 'f', 0);
    return texts.join(' ');
}

// Takes a copy, so sorting leaves the caller's rounds in the order they ran. Five rounds give the
// third smallest; an even count would give the upper of the middle two. No values give -1.
double median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The arguments are taken by value, so they live in the coroutine's frame across the wait. The
// tool's result is not looked at, which lets callers remove things that may not exist.
QCoro::Task<> tool(QString program, QStringList arguments) {
    co_await runSilent(program, arguments, 30s);
}

// Waits at most about 5 s and returns either way, without telling which.
QCoro::Task<> waitUntilGone() {
    for (int i = 0; i < 500 && tunnelInterface(); ++i)
        co_await QCoro::sleepFor(10ms);
}

QCoro::Task<> uninstallTunnel() {
    const QStringList arguments = {"/uninstalltunnelservice", "TirnVPN"};
    co_await tool(work("program/wireguard/wireguard.exe"), arguments);
    co_await waitUntilGone();
}

// The tunnel service installed by an administrator and stopped: the user
// may start it.
QCoro::Task<> installStoppedTunnelService() {
    // Starts from nothing, so a tunnel left by an earlier step cannot be taken for the new one.
    co_await uninstallTunnel();
    QDir().mkpath(wireguard::configFolder());
    QFile conf(wireguard::configFile());
    conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
    conf.write(readText(work("server_a.conf")).toUtf8());
    // Closed before the installer runs, since that is another process reading the same file.
    conf.close();
    const QStringList install = {"/installtunnelservice", wireguard::configFile()};
    co_await tool(work("program/wireguard/wireguard.exe"), install);
    // Stopping leaves the service registered, which is the state that toolsByHand() and the first
    // engine start of a round need.
    const QStringList stop = {"stop", wireguard::tunnelServiceName()};
    co_await tool("sc", stop);
    co_await waitUntilGone();
}

// What `wg setconf` takes: the file without wg-quick's keys.
QString setconfText(const QString& conf) {
    QStringList kept;
    for (const QString& line : conf.split('\n')) {
        const QString key = line.section('=', 0, 0).trimmed().toLower();
        if (key != "address" && key != "dns" && key != "mtu") kept << line;
    }
    return kept.join('\n');
}

// The same tunnel by hand: what the engine's way ends in, without it.
QCoro::Task<double> rawBringUp(QString setconf) {
    const std::vector<QStringList> up = {
        {"wireguard-go", "TirnVPN"},
        {"wg", "setconf", "TirnVPN", setconf},
        {"ip", "-4", "address", "add", "10.66.0.2/32", "dev", "TirnVPN"},
        {"ip", "link", "set", "mtu", "1420", "up", "dev", "TirnVPN"},
        {"ip", "route", "replace", "203.0.113.1/32", "via", "10.199.0.1"},
        {"ip", "route", "replace", "0.0.0.0/1", "dev", "TirnVPN"},
        {"ip", "route", "replace", "128.0.0.0/1", "dev", "TirnVPN"},
    };
    // Deleting the interface also removes its address and routes. The peer's host route runs over
    // another link, so it needs its own step.
    const std::vector<QStringList> down = {
        {"ip", "link", "del", "dev", "TirnVPN"},
        {"ip", "route", "del", "203.0.113.1/32"},
    };
    QElapsedTimer timer;
    timer.start();
    for (const QStringList& step : up)
        co_await tool(step.first(), step.mid(1));
    const double ms = double(timer.elapsed());
    for (const QStringList& step : down)
        co_await tool(step.first(), step.mid(1));
    co_await waitUntilGone();
    co_return ms;
}

// The service's share of the pipe way: its install requests, timed.
QCoro::Task<std::optional<QString>> timedSend(std::vector<double>* installs, QString command,
                                              std::chrono::milliseconds timeout) {
    // Stands in for the engine's normal send: the command, timeout and reply pass through
    // unchanged. Only install requests leave a time, including those that fail.
    QElapsedTimer timer;
    timer.start();
    std::optional<QString> reply =
        co_await WireguardServiceLink::sendServiceCommand(command, timeout);
    if (command.startsWith(QLatin1String(protocol::verb::kWgInstallTunnel)))
        installs->push_back(double(timer.elapsed()));
    co_return reply;
}

// What the user's own way runs, by hand: the query and the start of the
// tunnel service (the stand-ins bring the tunnel up inside sc start).
QCoro::Task<double> toolsByHand() {
    const QStringList query = {"query", wireguard::tunnelServiceName()};
    const QStringList start = {"start", wireguard::tunnelServiceName()};
    QElapsedTimer timer;
    timer.start();
    co_await tool("sc", query);
    co_await tool("sc", start);
    // Taken before the stop, which only restores the stopped state that the engine's start expects
    // next.
    const double ms = double(timer.elapsed());
    const QStringList stop = {"stop", wireguard::tunnelServiceName()};
    co_await tool("sc", stop);
    co_await waitUntilGone();
    co_return ms;
}

QCoro::Task<int> run() {
    QProcess service;
    service.setStandardErrorFile(QProcess::nullDevice());
    co_await launchService(service);

    const VpnConfig a{{}, {}, readText(work("server_a.conf")), VpnProtocol::wireguard, {}, {}};
    const VpnConfig b{{}, {}, readText(work("server_b.conf")), VpnProtocol::wireguard, {}, {}};
    const QString setconf = work("raw_setconf.conf");
    {
        // The permissions are narrowed while the file is still empty, so the tunnel's keys are
        // never in it under wider ones.
        QFile file(setconf);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(setconfText(a.configText).toUtf8());
    }

    std::vector<double> serviceInstall;
    WindowsWireguardEngine::Links links;
    // The lambda is not a coroutine itself: it passes the pointer on as an argument, so
    // timedSend() does not depend on the lambda's capture while suspended. serviceInstall is
    // declared before the engine and so outlives it.
    links.send = [installs = &serviceInstall](QString command, std::chrono::milliseconds timeout) {
        return timedSend(installs, command, timeout);
    };
    PreferenceStore store(work("documents"));
    WindowsWireguardEngine engine(store, links);
    const WireguardEngineTimings timings;  // the product's waits
    engine.setTimings(timings);

    const int rounds = 5;
    std::vector<double> raw, byHand, viaUser, viaPipe, fastSwitch, reconnect;
    for (int i = 0; i < rounds; ++i) {
        // Each round walks through fixed states, and the order must hold. The raw way needs no
        // tunnel present and leaves none.
        raw.push_back(co_await rawBringUp(setconf));

        co_await installStoppedTunnelService();
        byHand.push_back(co_await toolsByHand());
        // The service is installed but stopped here, so the engine can start it as the user. The
        // next start runs with A still connected, which makes it the fast switch to B.
        viaUser.push_back(co_await timedStart(engine, a));
        fastSwitch.push_back(co_await timedStart(engine, b));
        // The reconnect goes from B back to A, as the switch went from A to B. Its two parts are
        // timed apart and added: 300 ms to stop and 900 ms to start give 1200. A failed start
        // makes the whole round -1.
        QElapsedTimer timer;
        timer.start();
        co_await engine.stopVpn();
        const double stopped = double(timer.elapsed());
        const double started = co_await timedStart(engine, a);
        reconnect.push_back(started < 0 ? -1 : stopped + started);
        co_await stop(engine);

        // With the service gone the engine has nothing to start as the user, so the next start
        // goes through the pipe install. The last uninstall leaves the next round a clean
        // beginning.
        co_await uninstallTunnel();
        viaPipe.push_back(co_await timedStart(engine, a));
        co_await stop(engine);
        co_await uninstallTunnel();
    }

    const double rawMs = median(raw);
    const double handMs = median(byHand);
    const double userMs = median(viaUser);
    const double pipeMs = median(viaPipe);
    const double serviceMs = median(serviceInstall);
    // Prints the median with every round beside it, so an outlier or a failed -1 stays visible.
    const auto row = [](const char* what, const std::vector<double>& values) {
        std::printf("%-52s %7.0f   [%s]\n", what, median(values), qPrintable(all(values)));
    };
    std::printf("WireGuard connect, %d rounds: median ms [every round]\n", rounds);
    row("raw bring-up (wireguard-go, wg setconf, ip)", raw);
    row("the user's way by hand (sc query, sc start)", byHand);
    row("startVpn -> connected, the user's own sc start", viaUser);
    row("startVpn -> connected, the service pipe install", viaPipe);
    row("  of which the service's WG_INSTALL_TUNNEL request", serviceInstall);
    row("fast switch A -> B (startVpn while connected)", fastSwitch);
    row("full reconnect (stopVpn + startVpn)", reconnect);
    std::printf("engine overhead, user's way:  %.2fx the same tools by hand, %.2fx raw\n",
                userMs / handMs, userMs / rawMs);
    // A difference of medians, not a median of differences. With 1500 ms for the pipe way, 1200
    // for the request and 300 raw, it prints 300 ms and 1.00x.
    std::printf(
        "engine overhead, pipe way:    %.0f ms beside the service's request "
        "(%.2fx raw)\n",
        pipeMs - serviceMs, (pipeMs - serviceMs) / rawMs);
    std::printf(
        "fixed waits (ms), none on the ways above: elevated log pause %lld, installer "
        "settle %lld, kill-switch task %lld, kill-switch script %lld; the service's "
        "install request holds two fixed pauses of its own\n",
        qint64(timings.elevatedLogPause.count()), qint64(timings.install.settle.count()),
        qint64(timings.killSwitch.taskSettle.count()),
        qint64(timings.killSwitch.scriptSettle.count()));
    service.terminate();
    service.waitForFinished(10000);
    // -1 is a marker and exactly representable, so comparing doubles for equality works. raw and
    // byHand are left out because they hold elapsed times and carry no marker.
    const bool failed = std::count(viaUser.begin(), viaUser.end(), -1.0) +
                            std::count(viaPipe.begin(), viaPipe.end(), -1.0) +
                            std::count(fastSwitch.begin(), fastSwitch.end(), -1.0) +
                            std::count(reconnect.begin(), reconnect.end(), -1.0) >
                        0;
    if (failed) std::printf("some connects failed (-1 in the rounds)\n");
    co_return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    return runBench(argc, argv, run);
}
