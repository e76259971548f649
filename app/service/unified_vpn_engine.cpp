/*
 * Puts one tunnel interface in front of the three protocol engines. Starts, stops and kill-switch
 * changes run one after another in queue_, while stages of the active engine pass through
 * forward() and publish(), which also queues the DNS lock. A stop cancels earlier starts before it
 * joins the queue, and the jobs look at their token after their waits. Stages the engines do not
 * report themselves, such as a standing kill switch, are held in own_ and override the engine's
 * stage until its next event. During a switch with the kill switch off, a temporary block is
 * engaged and watched here.
 */
#include "service/unified_vpn_engine.h"

#include <QPointer>
#include <QTimer>
#include <exception>

#include "controller/pref.h"
#include "service/windows_vpn_engine.h"
#include "service/windows_wireguard_engine.h"

namespace tirn {

namespace unified {

// The returned functions hold a plain pointer to the engine, so the engine must outlive each copy
// of them, including copies held by background jobs.
KillSwitchOps KillSwitchOps::of(WindowsWireguardEngine& engine) {
    WindowsWireguardEngine* e = &engine;
    return KillSwitchOps{
        [e] { return e->enableKillSwitch(); },
        [e] { return e->disableKillSwitch(); },
        [e](bool on) { return e->updateKillSwitch(on); },
        [e] { return e->isKillSwitchBlocking(); },
        [e](QStringList servers, QStringList tunnels) {
            return e->allowServerThroughKillSwitch(std::move(servers), std::move(tunnels));
        },
        [e] { return e->tunnelLocalIps(); },
    };
}

GuardOps GuardOps::of(WindowsVpnEngine& engine) {
    WindowsVpnEngine* e = &engine;
    return GuardOps{
        [e](bool on, QString ports) { return e->setDnsLock(on, std::move(ports)); },
        [e] { return e->cleanupStaleGuards(); },
    };
}

namespace {

class QtOneShotTimer : public OneShotTimer {
  public:
    QtOneShotTimer() { timer_.setSingleShot(true); }
    void start(std::chrono::milliseconds limit, std::function<void()> fire) override {
        // Stopping and dropping the old connection makes the timer reusable: without the
        // disconnect, a second start would run the earlier callback as well as the new one.
        timer_.stop();
        QObject::disconnect(fired_);
        fired_ = QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start(limit);
    }
    void stop() override { timer_.stop(); }

  private:
    QTimer timer_;
    QMetaObject::Connection fired_;
};

}  // namespace

TimerFactory qtTimers() {
    return [] { return std::make_unique<QtOneShotTimer>(); };
}

}  // namespace unified

namespace {

// Takes its arguments by value, so the coroutine keeps its own copies while it waits. Exceptions
// end in the log, which keeps one failed request from disturbing those chained behind it.
QCoro::Task<> requestDnsLock(
    std::function<QCoro::Task<std::optional<QString>>(bool, QString)> setDnsLock, bool on,
    QString ports) {
    const QString state = on ? QStringLiteral("on") : QStringLiteral("off");
    try {
        QCoro::Task<std::optional<QString>> request = setDnsLock(on, ports);
        const std::optional<QString> reply = co_await request;
        if (reply)
            log::dns(QStringLiteral("Leak lock %1: %2").arg(state, *reply));
        else
            log::dns(QStringLiteral("Leak lock error: no reply from the service"));
    } catch (const std::exception& e) {
        log::dns(QStringLiteral("Leak lock error: ") + QString::fromUtf8(e.what()));
    }
}

// Reads the addresses of the running tunnel and sends them with the server addresses, so the list
// covers both the encrypted link and the traffic inside it.
QCoro::Task<> refreshAllowList(unified::KillSwitchOps ks, QStringList servers) {
    QCoro::Task<QStringList> listing = ks.tunnelLocalIps();
    const QStringList tunnels = co_await listing;
    QCoro::Task<std::optional<QString>> allowing = ks.allowServers(servers, tunnels);
    co_await allowing;
}

// Brings the kill switch to the state the start asked for. With killSwitch false it disarms, which
// also lifts a block left from a switch; otherwise the allow-list goes out before the block is
// enabled, so the tunnel that just came up is not cut off.
QCoro::Task<> armOnce(unified::KillSwitchOps ks, QStringList servers, bool killSwitch,
                      CancelToken cancel) {
    if (!killSwitch) {
        QCoro::Task<bool> off = ks.disable();
        co_await off;
        co_return;
    }
    QCoro::Task<> refresh = refreshAllowList(ks, servers);
    co_await refresh;
    // A cancellation during the refresh must not end in an armed kill switch.
    if (cancel.isCancelled()) co_return;
    QCoro::Task<bool> on = ks.enable();
    co_await on;
}

QCoro::Task<> disarm(unified::KillSwitchOps ks) {
    QCoro::Task<bool> off = ks.disable();
    co_await off;
}

}  // namespace

UnifiedVpnEngine::UnifiedVpnEngine(PreferenceStore& store, Parts parts, QObject* parent)
    : TunnelFacade(parent),
      store_(store),
      parts_(std::move(parts)),
      active_(readActive(store)),
      starts_(std::make_unique<CancelSource>()) {
    // Callers may leave these two parts unset and get the system versions. The engine pointers
    // have no such default and are dereferenced just below.
    if (!parts_.lookup) parts_.lookup = unified::systemHostLookup();
    if (!parts_.timers) parts_.timers = unified::qtTimers();
    // Wired once: only the active engine's events get through, judged when
    // each arrives.
    for (VpnProtocol protocol : kVpnProtocols) {
        VpnEngine* e = &engine(protocol);
        connect(e, &VpnEngine::stageChanged, this,
                [this, protocol](VpnStage s) { forward(protocol, s); });
        connect(e, &VpnEngine::statusChanged, this, [this, protocol](const VpnStatus& status) {
            if (protocol == active_) emit statusChanged(status);
        });
    }
}

UnifiedVpnEngine::~UnifiedVpnEngine() = default;

VpnEngine& UnifiedVpnEngine::engine(VpnProtocol protocol) const {
    switch (protocol) {
        case VpnProtocol::openVpn:
            return *parts_.openVpn;
        case VpnProtocol::ikev2:
            return *parts_.ikev2;
        case VpnProtocol::wireguard:
            break;
    }
    return *parts_.wireguard;
}

// A missing entry or a read that throws gives WireGuard, so construction does not fail over a
// preference.
VpnProtocol UnifiedVpnEngine::readActive(const PreferenceStore& store) {
    try {
        const pref::OptText stored = store.get(pref::win_active_protocol);
        return stored ? VpnProtocolLabel::fromKey(*stored) : VpnProtocol::wireguard;
    } catch (const std::exception&) {
        return VpnProtocol::wireguard;
    }
}

void UnifiedVpnEngine::setActive(VpnProtocol protocol) {
    // A stage of this object's own described the previous protocol; kept, it would hide the new
    // engine's stage in stage().
    if (protocol != active_) own_.reset();
    active_ = protocol;
    try {
        store_.set(pref::win_active_protocol, VpnProtocolLabel::key(protocol));
    } catch (const std::exception&) {
        // The memory is what counts for this run.
    }
}

// A preference that cannot be read counts as off.
bool UnifiedVpnEngine::killSwitchPreference() const {
    try {
        return store_.get(pref::kill_switch);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- The merged stream and the DNS lock ----

void UnifiedVpnEngine::forward(VpnProtocol from, VpnStage s) {
    if (from != active_) return;  // a late stage of an engine switched away from
    // The engine's event is newer than a stage set here, so stage() goes back to reading the
    // engine.
    own_.reset();
    publish(s);
}

// The state and the DNS lock request are settled before the signal, so a slot that reacts by
// starting or stopping a tunnel comes after them.
void UnifiedVpnEngine::publish(VpnStage s) {
    merged_ = s;
    applyDnsLock(s == VpnStage::connected);
    emit stageChanged(s);
}

void UnifiedVpnEngine::publishOwn(VpnStage s) {
    // Set before publishing, so a listener that calls stage() from its slot reads the same value
    // the signal carries.
    own_ = s;
    publish(s);
}

std::optional<VpnStage> UnifiedVpnEngine::stage() const {
    // After a stop that keeps the kill switch the engine may read "disconnected" while this still
    // gives the kill-switch stage.
    return own_ ? own_ : engine(active_).stage();
}

// Each request waits for the one before it, so the service sees them in the
// order the stages came, however long each takes.
void UnifiedVpnEngine::applyDnsLock(bool on) {
    // Only changes are sent: "disconnecting" followed by "disconnected" asks for the unlock once.
    if (dnsLock_ == on) return;
    dnsLock_ = on;
    // The ports are copied now, so a start that changes ports_ while the request waits does not
    // alter it.
    JobQueue::Job job = [send = parts_.guards.setDnsLock, on, ports = ports_](CancelToken) {
        return requestDnsLock(send, on, ports);
    };
    QCoro::Task<> queued = dnsLockChain_.enqueue(std::move(job));
    // Not awaited: the chain runs the job, and idle() waits for the chain to drain.
    Q_UNUSED(queued);
}

// ---- Start, switch, stop ----

QCoro::Task<> UnifiedVpnEngine::initialize() {
    // The guard clean-up runs beside the engine's initialisation, which does not wait for it. Only
    // the active engine is initialised here.
    background_.spawn(
        [guards = parts_.guards](CancelToken) { return guards.cleanupStaleGuards(); });
    QCoro::Task<> init = engine(active_).initialize();
    co_await init;
}

QCoro::Task<StartResult> UnifiedVpnEngine::startVpn(VpnConfig config, bool killSwitch) {
    QCoro::Task<StartResult> started = start(std::move(config), killSwitch, false);
    co_return co_await started;
}

// With the kill switch off and a tunnel up, a switch block holds traffic
// until the new server is up; with it on, the kill switch covers the gap.
QCoro::Task<StartResult> UnifiedVpnEngine::switchServer(VpnConfig config, bool killSwitch) {
    QCoro::Task<StartResult> started = start(std::move(config), killSwitch, true);
    co_return co_await started;
}

QCoro::Task<StartResult> UnifiedVpnEngine::start(VpnConfig config, bool killSwitch,
                                                 bool switching) {
    // Shared between this coroutine and the queued job: the job stores the engine's start in it
    // and this side awaits the result. The token is taken at the call, so a stop also cancels a
    // start still waiting in the queue.
    auto request = std::make_shared<StartRequest>();
    request->cancel = starts_->token();
    latestStart_ = request;
    const VpnProtocol protocol = config.protocol;
    JobQueue::Job job = [this, config, killSwitch, switching, request](CancelToken alive) {
        return startJob(config, killSwitch, switching, request, alive);
    };
    // The object may be destroyed during the waits below; members are touched afterwards only if
    // this pointer still holds.
    QPointer<UnifiedVpnEngine> self = this;
    co_await queue_.enqueue(std::move(job));
    // The job left before reaching the engine, so there is no result to wait for.
    if (!request->handedOver) co_return StartResult::cancelled;
    // Awaited outside the queue, so a stop can run while the engine is still working on the start.
    // Afterwards only the newest uncancelled start may set the kill-switch watch.
    const StartResult result = co_await *request->handedOver;
    // The WireGuard engine arms the kill switch itself.
    if (self && protocol != VpnProtocol::wireguard && result == StartResult::accepted &&
        !request->cancel.isCancelled() && latestStart_ == request)
        armKillSwitchWhenConnected(protocol, killSwitch);
    co_return result;
}

QCoro::Task<> UnifiedVpnEngine::startJob(VpnConfig config, bool killSwitch, bool switching,
                                         std::shared_ptr<StartRequest> request, CancelToken alive) {
    // Joins the two reasons to give up, a stop of this start and the end of the queue, into one
    // token.
    CancelSource source{request->cancel, alive};
    const CancelToken cancel = source.token();
    if (cancel.isCancelled()) co_return;

    // A block that cannot be engaged is logged and the switch goes on; only cancellation ends the
    // job here.
    if (switching && !killSwitch && isConnected()) {
        QCoro::Task<> block = engageSwitchBlock(config, cancel);
        co_await block;
        if (cancel.isCancelled()) co_return;
    }

    if (active_ != config.protocol) {
        // The old engine goes first, clean-up included: the IPv6 block it
        // lifts on its way out is the one the new engine is about to set.
        VpnEngine& old = engine(active_);
        // Leaving WireGuard must not take the kill switch down when the new start wants it or the
        // switch block relies on it. The other engines get false, as their kill switch is handled
        // in this class.
        const bool keep = active_ == VpnProtocol::wireguard && (killSwitch || switchBlockEngaged());
        StopOptions options;
        options.keepKillSwitch = keep;
        QCoro::Task<> stopping = old.stopVpn(options);
        co_await stopping;
        QCoro::Task<> settled = old.idle();
        co_await settled;
        if (cancel.isCancelled()) co_return;
    }
    // Set after the old engine has settled, so its last stages still get through, and before the
    // new start, whose first stages would otherwise be dropped by forward(). The ports must be
    // known by the time "connected" requests the DNS lock.
    setActive(config.protocol);
    ports_ = unified::vpnPorts(config.configText);

    QCoro::Task<QStringList> lookup =
        unified::serverIps(config, parts_.lookup, parts_.timings.lookupLimit);
    const QStringList servers = co_await lookup;
    if (cancel.isCancelled()) co_return;
    // Kept for the arming after connect and for a kill-switch change while the tunnel is up.
    lastServerIps_ = servers;
    // Sent before the engine dials: if a block already stands, the new server has to be let
    // through it. The tunnel list is empty because the new tunnel has no address yet.
    QCoro::Task<std::optional<QString>> allowing =
        parts_.killSwitch.allowServers(servers, QStringList());
    co_await allowing;
    if (cancel.isCancelled()) co_return;

    StartOptions options;
    options.killSwitch = killSwitch;
    // Only stored, not awaited, so the queue is free again while start() waits for the result.
    request->handedOver = engine(config.protocol).startVpn(config, options);
}

QCoro::Task<> UnifiedVpnEngine::stopVpn(bool keepKillSwitch) {
    // Every start queued so far is cancelled; later ones get a fresh source.
    starts_->cancel();
    starts_ = std::make_unique<CancelSource>();
    latestStart_.reset();
    cancelArm();
    // The stop decides the kill switch now; a block of a switch in progress
    // must not undo that later.
    forgetSwitchBlock();
    JobQueue::Job job = [this, keepKillSwitch](CancelToken alive) {
        return stopJob(keepKillSwitch, alive);
    };
    co_await queue_.enqueue(std::move(job));
}

QCoro::Task<> UnifiedVpnEngine::stopJob(bool keepKillSwitch, CancelToken alive) {
    cancelArm();
    VpnEngine& e = engine(active_);
    // The WireGuard engine handles the kill switch as part of its own stop; for the others it is
    // set below, once the tunnel is down.
    if (active_ == VpnProtocol::wireguard) {
        StopOptions options;
        options.keepKillSwitch = keepKillSwitch;
        QCoro::Task<> stopping = e.stopVpn(options);
        co_await stopping;
        co_return;
    }
    QCoro::Task<> stopping = e.stopVpn();
    co_await stopping;
    if (alive.isCancelled()) co_return;
    if (keepKillSwitch) {
        QCoro::Task<bool> arming = parts_.killSwitch.enable();
        co_await arming;
        if (alive.isCancelled()) co_return;
        // Published last, because a stage of the engine arriving later would clear it in
        // forward().
        publishOwn(VpnStage::killSwitchActive);
    } else {
        QCoro::Task<bool> disarming = parts_.killSwitch.disable();
        co_await disarming;
    }
}

// The order follows who makes work for whom: queued jobs may spawn background work, and stages
// published by jobs add DNS requests. The engines are waited for last.
QCoro::Task<> UnifiedVpnEngine::idle() {
    QCoro::Task<> queued = queue_.drained();
    co_await queued;
    QCoro::Task<> background = background_.join();
    co_await background;
    QCoro::Task<> dns = dnsLockChain_.drained();
    co_await dns;
    for (VpnProtocol protocol : kVpnProtocols) {
        QCoro::Task<> settled = engine(protocol).idle();
        co_await settled;
    }
}

// ---- The kill switch ----

bool UnifiedVpnEngine::isKillSwitchBlocking() const {
    if (active_ == VpnProtocol::wireguard) return parts_.killSwitch.isBlocking();
    // With the preference off, a temporary switch block is not reported as the user's kill switch.
    if (killSwitchPreference() && !isConnected()) return parts_.killSwitch.isBlocking();
    return false;
}

QCoro::Task<> UnifiedVpnEngine::updateKillSwitch(bool on) {
    // Queued with the starts and stops, so the change is judged against a settled active protocol.
    JobQueue::Job job = [this, on](CancelToken alive) { return updateKillSwitchJob(on, alive); };
    co_await queue_.enqueue(std::move(job));
}

QCoro::Task<> UnifiedVpnEngine::updateKillSwitchJob(bool on, CancelToken alive) {
    if (active_ == VpnProtocol::wireguard) {
        QCoro::Task<> update = parts_.killSwitch.update(on);
        co_await update;
        co_return;
    }
    if (on) {
        // Not connected: the next start arms it.
        if (!isConnected()) co_return;
        // The list is renewed before arming, since the running tunnel must be on it when the block
        // begins.
        QCoro::Task<> refresh = refreshAllowList(parts_.killSwitch, lastServerIps_);
        co_await refresh;
        if (alive.isCancelled()) co_return;
        QCoro::Task<bool> arming = parts_.killSwitch.enable();
        co_await arming;
        co_return;
    }
    QCoro::Task<> update = parts_.killSwitch.update(false);
    co_await update;
    if (alive.isCancelled()) co_return;
    // Only a standing block turns into "disconnected"; a running tunnel keeps its stage.
    if (stage() == VpnStage::killSwitchActive) publishOwn(VpnStage::disconnected);
}

QList<VpnProtocol> UnifiedVpnEngine::supportedProtocols() const {
    QList<VpnProtocol> supported;
    for (const char* key : {"wireguard", "openvpn", "ikev2"})
        supported << VpnProtocolLabel::fromKey(QString::fromLatin1(key));
    return supported;
}

// Armed only once the tunnel is up; a start that fails or is stopped leaves
// the kill switch as it was.
void UnifiedVpnEngine::armKillSwitchWhenConnected(VpnProtocol protocol, bool killSwitch) {
    // One watch at a time: a newer start replaces the one before it.
    cancelArm();
    // Held by pointer because the lambda is copied into the connection: the direct call at the end
    // and the connected copy must share one flag, or the kill switch could be armed twice.
    auto done = std::make_shared<bool>(false);
    auto onStage = [this, protocol, killSwitch, done](VpnStage s) {
        if (*done) return;
        // Another protocol has taken over, so this start no longer decides the kill switch.
        if (active_ != protocol) {
            *done = true;
            cancelArm();
            return;
        }
        if (s == VpnStage::connected) {
            *done = true;
            cancelArm();
            // The job gets copies, so a later start that changes lastServerIps_ does not affect
            // it.
            background_.spawn(
                [ks = parts_.killSwitch, servers = lastServerIps_, killSwitch](CancelToken cancel) {
                    return armOnce(ks, servers, killSwitch, cancel);
                });
        } else if (s == VpnStage::denied || s == VpnStage::disconnected) {
            *done = true;
            cancelArm();
        }
    };
    armWatch_ = connect(this, &TunnelFacade::stageChanged, this, onStage);
    // The tunnel may have come up before the watch was set, and that signal will not be repeated.
    if (stage() == VpnStage::connected) onStage(VpnStage::connected);
}

// Also called with no watch set, where disconnecting the empty connection does nothing.
void UnifiedVpnEngine::cancelArm() {
    disconnect(armWatch_);
    armWatch_ = {};
}

// ---- The switch block ----

QCoro::Task<> UnifiedVpnEngine::engageSwitchBlock(VpnConfig config, CancelToken cancel) {
    // Read before the new lookup overwrites the member: the old tunnel is still up and its servers
    // must stay reachable until it is stopped.
    const QStringList old = lastServerIps_;
    QCoro::Task<QStringList> lookup =
        unified::serverIps(config, parts_.lookup, parts_.timings.lookupLimit);
    const QStringList fresh = co_await lookup;
    if (cancel.isCancelled()) co_return;
    lastServerIps_ = fresh;
    QCoro::Task<QStringList> listing = parts_.killSwitch.tunnelLocalIps();
    const QStringList tunnels = co_await listing;
    if (cancel.isCancelled()) co_return;
    // The union without duplicates: old A, B and new B, C give A, B, C.
    QStringList servers = old;
    for (const QString& ip : fresh)
        if (!servers.contains(ip)) servers << ip;
    QCoro::Task<std::optional<QString>> allowing = parts_.killSwitch.allowServers(servers, tunnels);
    const std::optional<QString> allowed = co_await allowing;
    if (cancel.isCancelled()) co_return;
    // The prefix is compared without a separator, so "ERROR:" and "ERROR|" both count. Arming
    // without an accepted list could block the very servers the switch needs, so the block is
    // given up.
    if (!allowed || allowed->startsWith(QLatin1String("ERROR"))) {
        log::vpn(QStringLiteral("Switch block failed: allow-list not accepted: ") +
                 allowed.value_or(QStringLiteral("no reply")));
        co_return;
    }
    QCoro::Task<bool> arming = parts_.killSwitch.enable();
    const bool armed = co_await arming;
    if (cancel.isCancelled()) co_return;
    if (!armed) {
        log::vpn(QStringLiteral("Switch block failed: the kill switch was not armed"));
        co_return;
    }
    log::vpn(QStringLiteral("Switch block engaged (kill switch off)"));

    // Clears the watch and timer of an earlier switch, so that its time limit cannot release this
    // block.
    forgetSwitchBlock();
    switchBlockWatch_ = connect(this, &TunnelFacade::stageChanged, this, [this](VpnStage s) {
        // Up: the new start's arming (or the WireGuard engine) sets the kill
        // switch from here on.
        if (s == VpnStage::connected)
            forgetSwitchBlock();
        else if (s == VpnStage::denied)
            releaseSwitchBlock(QStringLiteral("switch failed"));
    });
    switchBlockTimer_ = parts_.timers();
    // The limit covers a switch that reaches neither "connected" nor "denied", which would
    // otherwise leave traffic blocked with the kill switch off.
    switchBlockTimer_->start(parts_.timings.switchBlockLimit, [this] {
        if (!switchBlockEngaged()) return;
        if (stage() != VpnStage::connected) releaseSwitchBlock(QStringLiteral("timeout"));
    });
}

void UnifiedVpnEngine::releaseSwitchBlock(const QString& reason) {
    // Forgotten first, so the watch and the timer cannot both release the same block.
    forgetSwitchBlock();
    // Read now rather than at the start of the switch: if the user has turned the kill switch on
    // since, the block stays as theirs.
    if (killSwitchPreference()) return;
    log::vpn(QStringLiteral("Switch block released (%1)").arg(reason));
    background_.spawn([ks = parts_.killSwitch](CancelToken) { return disarm(ks); });
}

// Drops only the bookkeeping; the block itself stays in force until something disarms the kill
// switch.
void UnifiedVpnEngine::forgetSwitchBlock() {
    disconnect(switchBlockWatch_);
    switchBlockWatch_ = {};
    // Stopped, not destroyed: this may run inside the timer's own callback.
    if (switchBlockTimer_) switchBlockTimer_->stop();
}

}  // namespace tirn
