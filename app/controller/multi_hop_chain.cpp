// Multi-hop chains: a sequence of connections, not nested tunnels. The first
// hop is connected by the connect flow; the runner then switches to each
// further hop in turn and stays on the last (the exit). A hop counts as
// reached only when its engine has been seen leaving the old tunnel and
// reporting "connected" again, so the old tunnel is never mistaken for it.
#include <QJsonArray>

#include "controller/home_controller_impl.h"
#include "controller/pref.h"
#include "service/tunnel_facade.h"

namespace tirn {

using namespace std::chrono_literals;

// Keeps the order and the duplicates, and skips entries that are not positive whole numbers: [3,
// "7", " 7 ", 2.5, -1, "x", null] gives 3, 7, 7. Anything but an array gives an empty list.
QList<qint64> HomeController::parseMultiHopIds(const QJsonValue& value) {
    QList<qint64> ids;
    if (!value.isArray()) return ids;
    for (const QJsonValue& v : value.toArray()) {
        qint64 id = 0;
        if (v.isDouble()) {
            const double d = v.toDouble();
            if (d != double(qint64(d))) continue;
            id = qint64(d);
        } else if (v.isString()) {
            bool ok = false;
            id = v.toString().trimmed().toLongLong(&ok);
            if (!ok) continue;
        } else {
            continue;
        }
        if (id > 0) ids.append(id);
    }
    return ids;
}

// Read from the store on each call, so a changed setting counts for the next chain, while a
// running one keeps the servers it started with.
QList<qint64> HomeController::Impl::chainIds() const {
    return parseMultiHopIds(store.read(QLatin1String(pref::multi_hop_servers.name)));
}

// Counts ids only. Whether each one still names a usable server is checked in
// prepareMultiHopChain.
bool HomeController::Impl::multiHopChainSelected() const {
    return q.multiHop() && chainIds().size() >= 2;
}

// Emits only when a flag changes. The hop number is not compared here, so callers that change
// currentHop_ emit the signal themselves.
void HomeController::Impl::setMultiHopFlags(bool active, bool running) {
    if (q.multiHopActive_ == active && q.multiHopRunning_ == running) return;
    q.multiHopActive_ = active;
    q.multiHopRunning_ = running;
    emit q.multiHopStateChanged();
}

// All or nothing: one missing server, or one without a VPN configuration, refuses the whole chain
// before multiHopChain or the flags are touched. On success the first hop is returned for the
// caller to connect.
std::optional<Server> HomeController::Impl::prepareMultiHopChain() {
    const QList<qint64> ids = chainIds();
    const QString title = QStringLiteral("Multi-Hop");
    if (ids.size() < 2) {
        message(MessageKind::Info, title,
                QStringLiteral("Select at least 2 servers in Settings → Multi-Hop."));
        return std::nullopt;
    }
    QList<Server> chain;
    for (qint64 id : ids) {
        std::optional<Server> server = q.findServerById(id);
        if (!server) {
            message(MessageKind::Error, title,
                    QStringLiteral("Hop server not found. Open Multi-Hop settings and re-select "
                                   "servers."));
            return std::nullopt;
        }
        if (!serverHasVpnConfig(*server)) {
            const QString country =
                server->vpn_country ? *server->vpn_country : QStringLiteral("a hop");
            message(MessageKind::Error, title,
                    QStringLiteral("No VPN config for ") + country +
                        QStringLiteral(". Pick another server."));
            return std::nullopt;
        }
        chain.append(*server);
    }
    multiHopChain = chain;
    // Active but not yet running: runMultiHopChain returns at once if the running flag is already
    // set, and sets it itself.
    setMultiHopFlags(true, false);
    return chain.first();
}

// Also the way to stop a running chain: clearing the active flag makes the poll return false on
// its next turn and the hop loop break before its next hop.
void HomeController::Impl::resetMultiHop() {
    // Taken before the fields are cleared, because afterwards nothing would show that there had
    // been a chain to announce.
    const bool hadChain = !multiHopChain.isEmpty() || q.currentHop_ != 0;
    multiHopChain.clear();
    hopConnected.reset();
    q.currentHop_ = 0;
    if (holdUntil.isValid()) setHoldUntil(QDateTime());
    setMultiHopFlags(false, false);
    if (hadChain) emit q.multiHopStateChanged();
}

QCoro::Task<> HomeController::Impl::runMultiHopChain(CancelToken alive) {
    if (q.multiHopRunning_ || multiHopChain.size() < 2) co_return;
    // A copy, because resetMultiHop can empty multiHopChain during any of the waits below.
    const QList<Server> chain = multiHopChain;
    setMultiHopFlags(true, true);
    q.currentHop_ = 1;
    emit q.multiHopStateChanged();
    QStringList countries;
    for (const Server& s : chain)
        countries.append(countryOf(s));
    log::multiHop(QStringLiteral("Chain ") + countries.join(QStringLiteral(" → ")));
    log::multiHop(QStringLiteral("Waiting for hop 1 (%1)…").arg(countryOf(chain.first())));

    bool complete = false;
    const bool first = co_await waitForVpnConnected(alive);
    if (alive.isCancelled()) co_return;
    if (!first) {
        log::multiHop(QStringLiteral("Hop 1 never connected — aborting chain"));
        resetMultiHop();
    } else {
        log::multiHop(QStringLiteral("Hop 1 connected (%1)").arg(countryOf(chain.first())));
        setSwitching(true);
        if (q.vpnState_ != VpnStage::connected) setVpnState(VpnStage::connected);
        const bool settled = co_await clock.sleep(t.hopSettle, alive);
        if (!settled || alive.isCancelled()) co_return;
        const int n = int(chain.size());
        bool leftEarly = false;
        // k counts hops from 1 while the list counts from 0. With three servers k is 2 and then 3,
        // taking chain[1] and chain[2]; the gap is slept after hop 2 only, since nothing follows
        // hop 3.
        for (int k = 2; k <= n; ++k) {
            if (!q.multiHopActive_) {
                log::multiHop(QStringLiteral("Cancelled before hop %1").arg(k));
                leftEarly = true;
                break;
            }
            q.currentHop_ = k;
            emit q.multiHopStateChanged();
            const Server hop = chain[k - 1];
            const bool reached = co_await reconnectToHop(hop, k, n, alive);
            if (alive.isCancelled()) co_return;
            if (!reached) {
                message(MessageKind::Error, QStringLiteral("Multi-Hop"),
                        QStringLiteral("Could not reach ") + countryOf(hop) +
                            QStringLiteral(". Staying on previous hop."));
                leftEarly = true;
                break;
            }
            if (k < n) {
                const bool gap = co_await clock.sleep(t.hopGap, alive);
                if (!gap || alive.isCancelled()) co_return;
            }
        }
        complete = !leftEarly;
    }
    if (complete) {
        // Reached only when every hop was, so a chain that stopped early sends no connect report
        // from here.
        log::multiHop(QStringLiteral("Chain complete — exit via ") +
                      (q.selectedServer_ ? countryOf(*q.selectedServer_) : QString()));
        analyticsConnectReported = true;
        spawnReportConnect();
    }
    // Finish.
    setMultiHopFlags(false, false);
    hopConnected.reset();
    q.currentHop_ = 0;
    emit q.multiHopStateChanged();
    setHoldUntil(clock.now().addMSecs(t.chainHold.count()));
    // These three stages are kept, so the end of the chain does not paint over a tunnel that was
    // stopped or refused meanwhile.
    if (q.vpnState_ != VpnStage::disconnected && q.vpnState_ != VpnStage::denied &&
        q.vpnState_ != VpnStage::killSwitchActive)
        setVpnState(VpnStage::connected);
    setSwitching(false);
}

// Starts the switch in the background and lets the poll judge it by what the engine reports, not
// by the return of the switch call. The configuration is built without arming the automatic
// protocol step.
QCoro::Task<bool> HomeController::Impl::reconnectToHop(Server server, int k, int n,
                                                       CancelToken alive) {
    log::multiHop(
        QStringLiteral("Hop %1/%2 → %3 (seamless switch)").arg(k).arg(n).arg(countryOf(server)));
    setSelected(server, true);
    setSwitching(true);
    if (q.vpnState_ != VpnStage::connected) setVpnState(VpnStage::connected);
    VpnConfig config = vpnConfigForServer(server, false);
    // A chain that is no longer active leaves here with the tunnel untouched.
    if (!q.multiHopActive_) co_return false;
    // Must be pending before the switch starts, because signalVpnConnected ignores a "connected"
    // while this is none.
    hopConnected = false;
    const QDateTime t0 = clock.now();
    const bool killSwitch = store.get(pref::kill_switch);
    background.spawn(
        [this, config, killSwitch](CancelToken c) { return hopSwitch(config, killSwitch, c); });
    // A "connected" counts only from this time on. If the limit were 2 s, one arriving 1 s after
    // t0 would be remembered in hopConnected and accepted at the first poll from 2 s on, provided
    // the drop was seen too.
    const bool reached = co_await pollUntilNativeConnected(
        true, t0.addMSecs(t.hopReconnectNotBefore.count()), alive);
    if (alive.isCancelled()) co_return false;
    hopConnected.reset();
    log::multiHop(QStringLiteral("Hop %1 %2 (%3)")
                      .arg(k)
                      .arg(reached ? QStringLiteral("connected") : QStringLiteral("FAILED"))
                      .arg(countryOf(server)));
    co_return reached;
}

// The limit ends only the waiting; the tunnel call goes on by itself. A timeout or an error
// changes no state here, and the poll in reconnectToHop goes on until it sees the hop or reaches
// its own deadline.
QCoro::Task<> HomeController::Impl::hopSwitch(VpnConfig config, bool killSwitch,
                                              CancelToken alive) {
    try {
        QCoro::Task<StartResult> sw = tunnel.switchServer(config, killSwitch);
        std::optional<StartResult> result =
            co_await awaitWithin(clock, std::move(sw), t.hopSwitchLimit);
        (void)result;
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::multiHop(QStringLiteral("switchServer error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<bool> HomeController::Impl::waitForVpnConnected(CancelToken alive) {
    // Only none becomes pending. If hop 1 has already completed the value, it stays true and the
    // poll ends on its first turn.
    if (!hopConnected) hopConnected = false;
    // The poll also ends as soon as the hop's "connected" completes
    // hopConnected, and is itself bounded by the hop wait.
    const bool result = co_await pollUntilNativeConnected(false, std::nullopt, alive);
    if (alive.isCancelled()) co_return false;
    if (!result) log::multiHop(QStringLiteral("Timed out waiting for hop 1 connected"));
    hopConnected.reset();
    // The controller's own stage counts as well, so a poll that ended without success still passes
    // when the stage is connected. The hop loop then checks the active flag before it goes on.
    co_return result || q.vpnState_ == VpnStage::connected;
}

// Without requireReconnect any sign of a connection is enough: the controller's stage,
// hopConnected or the engine. With it, a drop of the old tunnel must be seen first and notBefore
// must have passed, because right after the switch call the engine can still report the old
// connection.
QCoro::Task<bool> HomeController::Impl::pollUntilNativeConnected(bool requireReconnect,
                                                                 std::optional<QDateTime> notBefore,
                                                                 CancelToken alive) {
    const QDateTime deadline = clock.now().addMSecs(t.hopWait.count());
    bool dropSeen = !requireReconnect;
    std::optional<QDateTime> lastLog;
    for (;;) {
        const QDateTime now = clock.now();
        // The deadline and the active flag are tested before any sign of success, so a "connected"
        // that is first noticed at or after the deadline no longer counts.
        if (now >= deadline) {
            log::multiHop(QStringLiteral("Native poll timed out (ui=%1)").arg(q.vpnState()));
            co_return false;
        }
        if (!q.multiHopActive_) co_return false;
        const bool settled = !notBefore || now >= *notBefore;
        const bool hopDone = hopConnected.value_or(false);
        if (requireReconnect) {
            // Success through the event path. signalVpnConnected completes hopConnected, so it is
            // not called again here, unlike in the branches that learn of the connection from a
            // stage.
            if (dropSeen && settled && hopDone) {
                log::multiHop(QStringLiteral("Connected (fresh EventChannel after switch)"));
                if (q.vpnState_ != VpnStage::connected) setVpnState(VpnStage::connected);
                co_return true;
            }
        } else if (q.vpnState_ == VpnStage::connected || hopDone) {
            log::multiHop(QStringLiteral("Connected (vpnState/EventChannel)"));
            if (q.vpnState_ != VpnStage::connected) setVpnState(VpnStage::connected);
            signalVpnConnected();
            co_return true;
        }
        const std::optional<VpnStage> engineStage = tunnel.stage();
        const QString stageText = engineStage ? stage::name(*engineStage) : QString();
        // Logs on the first turn and then at most every 3 s; a poll every 500 ms would write about
        // every sixth turn.
        if (!lastLog || lastLog->msecsTo(now) >= 3000) {
            lastLog = now;
            log::multiHop(QStringLiteral("Waiting… stage=%1 ui=%2 drop=%3")
                              .arg(stageText, q.vpnState(),
                                   dropSeen ? QStringLiteral("true") : QStringLiteral("false")));
        }
        // An engine without a stage compares unequal to connected, so it counts as down and thus
        // as a drop.
        const bool up = engineStage == VpnStage::connected;
        if (requireReconnect && !dropSeen) {
            // The drop is sampled, so t.hopPoll has to be shorter than the time the engine spends
            // away from connected. The turn that sees the drop cannot also succeed; the new
            // connection is accepted on a later one.
            if (!up) {
                log::multiHop(QStringLiteral("Tunnel drop observed (stage=%1)").arg(stageText));
                dropSeen = true;
            }
        } else if (requireReconnect && dropSeen && settled && up) {
            log::multiHop(
                QStringLiteral("Connected after switch (native stage=%1)").arg(stageText));
            setVpnState(VpnStage::connected);
            signalVpnConnected();
            co_return true;
        } else if (!requireReconnect && up) {
            log::multiHop(QStringLiteral("Connected (native stage=%1)").arg(stageText));
            setVpnState(VpnStage::connected);
            signalVpnConnected();
            co_return true;
        }
        const bool waited = co_await clock.sleep(t.hopPoll, alive);
        if (!waited || alive.isCancelled()) co_return false;
    }
}

}  // namespace tirn
