// Choosing a location, the switch of a running connection to another server
// (also used by fallback, rotation and a protocol change), and the public IP
// shown on the home screen.
#include "controller/home_controller_impl.h"
#include "controller/pref.h"
#include "service/tunnel_facade.h"

namespace tirn {

using namespace std::chrono_literals;

// Takes either a server map or a bare id. Both are reduced to a number and looked up again, so the
// connection uses the controller's own Server and not the fields a screen holds, which carry no
// credentials. An id that is not a number, or matches no server, ends here with a log line.
void HomeController::saveSelectedServer(const QVariant& server) {
    const QVariant id = server.typeId() == QMetaType::QVariantMap
                            ? server.toMap().value(QStringLiteral("id"))
                            : server;
    bool ok = false;
    const qint64 number = id.toString().toLongLong(&ok);
    std::optional<Server> found = ok ? findServerById(number) : std::nullopt;
    if (!found) {
        log::vpn(QStringLiteral("Unknown server chosen — ignoring"));
        return;
    }
    Server chosen = *found;
    d_->background.spawn([this, chosen](CancelToken) { return selectServer(chosen); });
}

QCoro::Task<> HomeController::selectServer(Server server) {
    co_await d_->selectServer(std::move(server), d_->life.token());
}

QCoro::Task<> HomeController::Impl::selectServer(Server server, CancelToken alive) {
    const bool upOrComing =
        q.vpnState_ == VpnStage::connected || q.vpnState_ == VpnStage::connecting;
    // The same server is ignored only while it is up or coming and no switch is running. When
    // disconnected, choosing it again connects.
    if (q.selectedServer_ && serverIdText(*q.selectedServer_) == serverIdText(server) &&
        upOrComing && !q.isSwitchingServer_) {
        log::vpn(
            QStringLiteral("Same server clicked (id=%1) — ignoring").arg(serverIdText(server)));
        co_return;
    }
    // Must come before the switch, because switchServer takes its target from selectedServer_ and
    // not from a parameter.
    setSelected(server, true);
    if (upOrComing)
        co_await switchServer(false, alive);
    else
        co_await connectToVpn(alive);
}

// Moves the tunnel to selectedServer_. The force flag skips only the debounce; the time is still
// stamped, so a forced switch also holds off an unforced one that follows closely.
QCoro::Task<> HomeController::Impl::switchServer(bool force, CancelToken alive) {
    if (!q.selectedServer_) co_return;
    const QDateTime now = clock.now();
    // A refused call does not move lastSwitchAt, so the window runs from the last accepted switch.
    // If the debounce were 1000 ms, calls at 0, 400 and 1100 ms would give a switch, a refusal and
    // a switch.
    if (!force && lastSwitchAt && lastSwitchAt->msecsTo(now) < t.switchDebounce.count()) {
        log::vpn(QStringLiteral("Switch debounced — too fast"));
        co_return;
    }
    lastSwitchAt = now;
    if (q.vpnState_ == VpnStage::killSwitchActive) {
        leavingKillSwitch = true;
        setVpnState(VpnStage::connecting);
    }
    setSwitching(true);
    // Lets signalVpnConnected look up the address again even when the server id is unchanged, as
    // in a reconnect to the same server.
    forceIpRefresh = true;
    const auto timeout = q.multiHopRunning_ ? t.switchTimeoutMultiHop : t.switchTimeout;
    // The alarm clears only the flag; it does not stop the tunnel call. The limit is chosen now,
    // but whether a chain is running is checked when the alarm fires, because a running chain
    // clears the flag itself at its end.
    switchTimeout = clock.after(timeout, &q, [this] {
        if (q.isSwitchingServer_ && !q.multiHopRunning_) {
            log::vpn(QStringLiteral("Switch timeout — clearing isSwitchingServer"));
            setSwitching(false);
        }
    });
    co_await ensureDeviceProtocols();
    if (alive.isCancelled()) co_return;
    if (choiceMayUseIkev2()) {
        co_await waitForCa();
        if (alive.isCancelled() || !q.selectedServer_) co_return;
    }
    VpnConfig config = vpnConfigForServer(*q.selectedServer_, true);
    spawnReportConnect();
    try {
        StartResult result = co_await tunnel.switchServer(config, store.get(pref::kill_switch));
        (void)result;
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::vpn(QStringLiteral("Switch failed: ") + QString::fromUtf8(e.what()));
    }
}

// --- Public IP -------------------------------------------------------------------------

void HomeController::Impl::watchPublicIp(VpnStage s) {
    // Only settled stages start a lookup. The server id is recorded here so that a later
    // signalVpnConnected for the same server does not start another one.
    if (s != VpnStage::connected && s != VpnStage::disconnected && s != VpnStage::killSwitchActive)
        return;
    lastIpServerId = (s == VpnStage::connected && q.selectedServer_)
                         ? std::optional<QString>(serverIdText(*q.selectedServer_))
                         : std::nullopt;
    if (!q.publicIp_.isEmpty()) {
        q.publicIp_.clear();
        emit q.publicIpChanged();
    }
    spawnRefresh(t.ipFirstDelay);
    if (s == VpnStage::connected) spawnRefreshIfStillConnected(t.ipSecondDelay);
}

void HomeController::Impl::signalVpnConnected() {
    // Completes a wait that is pending. With none there is no hop to complete, and it must stay
    // none.
    if (hopConnected) hopConnected = true;
    const std::optional<QString> id =
        q.selectedServer_ ? std::optional<QString>(serverIdText(*q.selectedServer_)) : std::nullopt;
    if (id == lastIpServerId && !forceIpRefresh) return;
    forceIpRefresh = false;
    lastIpServerId = id;
    if (!q.publicIp_.isEmpty()) {
        q.publicIp_.clear();
        emit q.publicIpChanged();
    }
    spawnRefresh(t.ipFirstDelay);
    spawnRefreshIfStillConnected(t.ipSecondDelay);
}

void HomeController::Impl::spawnRefresh(std::chrono::milliseconds delay) {
    background.spawn([this, delay](CancelToken c) { return refreshPublicIp(delay, c); });
}

void HomeController::Impl::spawnRefreshIfStillConnected(std::chrono::milliseconds delay) {
    // Drops the alarms that are no longer pending, so the list does not grow with each connection.
    std::erase_if(ipAlarms, [](const AlarmHandle& a) { return !a->pending(); });
    ipAlarms.push_back(clock.after(delay, &q, [this] {
        if (q.vpnState_ == VpnStage::connected) spawnRefresh(0ms);
    }));
}

QCoro::Task<> HomeController::Impl::refreshPublicIp(std::chrono::milliseconds delay,
                                                    CancelToken alive) {
    // The newest call wins. If one call takes generation 5 and another takes 6 during its delay,
    // the first wakes, finds 5 unequal to 6 and ends without a lookup.
    const quint64 generation = ++publicIpGeneration;
    if (delay > 0ms) {
        const bool passed = co_await clock.sleep(delay, alive);
        if (!passed || alive.isCancelled()) co_return;
    }
    // An empty answer means another try after ipRetryDelay, at most three in all. If all are
    // empty, publicIp_ stays as it was.
    for (int attempt = 0; attempt < 3 && generation == publicIpGeneration; ++attempt) {
        QCoro::Task<QString> lookup = publicIpLookup();
        const QString ip = co_await std::move(lookup);
        // Checked again after the lookup, since a newer call may have started meanwhile and this
        // answer could be the address from before a switch.
        if (alive.isCancelled() || generation != publicIpGeneration) co_return;
        if (!ip.isEmpty()) {
            if (q.publicIp_ != ip) {
                q.publicIp_ = ip;
                emit q.publicIpChanged();
            }
            co_return;
        }
        const bool passed = co_await clock.sleep(t.ipRetryDelay, alive);
        if (!passed || alive.isCancelled()) co_return;
    }
}

void HomeController::refreshPublicIp() {
    d_->spawnRefresh(std::chrono::milliseconds(0));
}

QCoro::Task<> HomeController::refreshPublicIp(std::chrono::milliseconds delay) {
    co_await d_->refreshPublicIp(delay, d_->life.token());
}

}  // namespace tirn
