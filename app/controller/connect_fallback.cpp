// Automatic protocol fallback: in "auto", each candidate protocol of the
// server (the resolver's order) gets one step (20 s) to reach "connected",
// or less when it reports "denied"; then the next is switched in. The last
// candidate gets no timer.
#include "controller/home_controller_impl.h"
#include "controller/pref.h"
#include "service/elevation_tracker.h"
#include "service/tunnel_facade.h"

namespace tirn {

// The timer is armed only when a candidate follows this one. With three candidates, attempts 0 and
// 1 get it and attempt 2 does not. An empty fallbackServer then tells onStateChanged() to treat
// "denied" as final instead of calling fallbackOnFailure().
void HomeController::Impl::armFallback(const Server& server, int attempt) {
    fallbackTimer.reset();
    const int candidates =
        int(ProtocolResolver::candidates(server, ProtocolChoice::automatic, q.usableProtocols())
                .size());
    if (q.protocolChoice() == ProtocolChoice::automatic && attempt + 1 < candidates) {
        fallbackServer = server;
        fallbackAttempt = attempt;
        fallbackTimer = clock.after(t.fallbackStep, &q, [this] { tryNextAutoProtocol(); });
    } else {
        fallbackServer.reset();
    }
}

void HomeController::Impl::cancelFallback() {
    fallbackTimer.reset();
    fallbackServer.reset();
    fallbackAttempt = 0;
}

void HomeController::Impl::fallbackOnFailure() {
    fallbackTimer.reset();
    tryNextAutoProtocol();
}

void HomeController::Impl::tryNextAutoProtocol() {
    fallbackTimer.reset();
    if (!fallbackServer) return;
    // Copied because armFallback() below reassigns or clears fallbackServer while the server is
    // still in use.
    const Server server = *fallbackServer;
    // While the elevation tracker is busy the same attempt is kept: only a retry timer is set, and
    // fallbackAttempt does not move.
    if (elevation && elevation->busy()) {
        fallbackTimer =
            clock.after(t.fallbackElevationRetry, &q, [this] { tryNextAutoProtocol(); });
        return;
    }
    const VpnStage s = q.vpnState_;
    // Outside these stages the attempt is no longer under way, so the remembered server and
    // attempt are dropped.
    if (!stage::isInProgress(s) && s != VpnStage::denied) return cancelFallback();
    if (q.multiHopRunning_) return cancelFallback();
    if (!q.selectedServer_ || serverIdText(*q.selectedServer_) != serverIdText(server))
        return cancelFallback();
    const int attempt = fallbackAttempt + 1;
    std::optional<ResolvedConnection> next = ProtocolResolver::resolve(
        server, ProtocolChoice::automatic, q.usableProtocols(), caCertificate(), attempt);
    if (!next) return cancelFallback();

    const QString label = ProtocolChoiceInfo::label(next->choice);
    log::vpn(QStringLiteral("Auto: no connection yet — trying ") + label);
    setProtocolLabel(label);
    message(MessageKind::Info, QStringLiteral("Trying another protocol"),
            QStringLiteral("Connecting with ") + label + QStringLiteral("…"));
    armFallback(server, attempt);
    // The switching flag makes intake() drop stages other than "connected", which hides the
    // changeover. The hold timer lifts it if no connection comes, except during a multi-hop run.
    setSwitching(true);
    forceIpRefresh = true;
    fallbackSwitchHold = clock.after(t.fallbackSwitchHold, &q, [this] {
        if (q.isSwitchingServer_ && !q.multiHopRunning_) setSwitching(false);
    });
    const bool killSwitch = store.get(pref::kill_switch);
    VpnConfig config = next->config;
    background.spawn([this, config, killSwitch](CancelToken c) {
        return fallbackSwitch(config, killSwitch, c);
    });
}

// The config is taken by value, so the coroutine frame owns it across the await. A failed start is
// only logged; a step timer armed before the switch still moves on to the next candidate.
QCoro::Task<> HomeController::Impl::fallbackSwitch(VpnConfig config, bool killSwitch,
                                                   CancelToken alive) {
    try {
        StartResult result = co_await tunnel.switchServer(config, killSwitch);
        (void)result;
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::vpn(QStringLiteral("Auto fallback start failed: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace tirn
