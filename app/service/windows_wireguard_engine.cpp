/*
 * Brings a WireGuard tunnel service up and down, moves it to another server, and keeps the kill
 * switch in step with it. Start, stop, initialization and kill-switch changes become jobs that run
 * one after another on a queue, while a stop also cancels the start before it at once. A start
 * works through its steps to a confirmed handshake, then settles the kill switch, publishes
 * "connected" and starts two timers, one for the status and one that notices a dropped tunnel.
 * Coroutines keep their own reference to the shared links and timings and look at their cancel
 * token after an await, before touching the engine again.
 */
#include "service/windows_wireguard_engine.h"

#include "controller/pref.h"
#include "platform/process_runner.h"
#include "protocol/service_protocol.h"
#include "protocol/wireguard_config_check.h"
#include "service/service_command_link.h"
#include "service/wireguard_config.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

// The sender used when the caller supplies none: commands go over the service link with the
// timeout the caller chose for that request.
wireguard::WireguardSendFn defaultSend() {
    return [](QString command, std::chrono::milliseconds timeout) {
        return WireguardServiceLink::sendServiceCommand(command, timeout);
    };
}

// Takes a token because background tasks are handed one, but does not look at it: the flush is a
// single short command, and its result is ignored because no later step depends on it.
QCoro::Task<> flushDns(CancelToken) {
    const QStringList arguments = {QStringLiteral("/flushdns")};
    co_await runSilent(QStringLiteral("ipconfig"), arguments);
}

}  // namespace

// The links and timings live in a shared object, not in the engine, so a coroutine that copied the
// pointer can still use them after an await during which the engine was destroyed. Both timers are
// only connected here; they start once a tunnel is connected.
WindowsWireguardEngine::WindowsWireguardEngine(PreferenceStore& store, Links links, QObject* parent)
    : VpnEngine(parent), store_(store), shared_(std::make_shared<Shared>()) {
    shared_->send = links.send ? std::move(links.send) : defaultSend();
    // Whether a probe was supplied is judged by its active function alone. A supplied probe may
    // come without counters, which is why publishStatus checks for them before calling.
    shared_->probe = links.probe.active ? std::move(links.probe) : wireguard::TunnelProbe::system();
    shared_->installation = std::make_shared<wireguard::WireguardInstallation>();
    setInitialStage(VpnStage::disconnected);
    connect(&statusTimer_, &QTimer::timeout, this, &WindowsWireguardEngine::publishStatus);
    connect(&monitor_, &QTimer::timeout, this, &WindowsWireguardEngine::checkConnection);
}

// The last start is cancelled explicitly, so one still suspended ends at its next token check.
WindowsWireguardEngine::~WindowsWireguardEngine() {
    if (start_) start_->cancel.cancel();
}

void WindowsWireguardEngine::setTimings(const WireguardEngineTimings& timings) {
    // Running steps refer to this same object, so a change made during an operation shows in the
    // values they read afterwards.
    shared_->timings = timings;
}

// --- the operations -------------------------------------------------------

QCoro::Task<> WindowsWireguardEngine::initialize() {
    JobQueue::Job job = [this](CancelToken alive) { return initializeJob(alive); };
    co_await queue_.enqueue(std::move(job));
}

QCoro::Task<StartResult> WindowsWireguardEngine::startVpn(VpnConfig config, StartOptions options) {
    // Only a start that is neither ended nor cancelled blocks a new one. With start, stop, start
    // in quick succession, the stop has already cancelled the first, so the second start is
    // accepted and queued behind the stop instead of being dropped.
    if (start_ && !start_->ended && !start_->cancel.isCancelled()) {
        log::wg(QStringLiteral("Start request dropped: a start is under way"));
        co_return StartResult::dropped;
    }
    // The request is shared between this caller, the job and stopVpn: the stop cancels through it,
    // the job writes its result, and the caller reads that result once the job is done.
    auto request = std::make_shared<StartRequest>();
    start_ = request;
    JobQueue::Job job = [this, request, options, config = std::move(config)](CancelToken alive) {
        return runStart(config, options, request, alive);
    };
    co_await queue_.enqueue(std::move(job));
    co_return request->result;
}

QCoro::Task<> WindowsWireguardEngine::stopVpn(StopOptions options) {
    // A start that is queued or running ends at its next check.
    if (start_) start_->cancel.cancel();
    // The monitors stop now and not when the job runs; otherwise a tick in between could see the
    // tunnel going down and treat a wanted stop as a dropped connection.
    stopMonitors();
    const bool keep = options.keepKillSwitch;
    JobQueue::Job job = [this, keep](CancelToken alive) { return stopJob(keep, alive); };
    co_await queue_.enqueue(std::move(job));
}

QCoro::Task<> WindowsWireguardEngine::idle() {
    // The queue is drained first because its jobs spawn the background DNS flushes; joining the
    // background first could miss one spawned by a job still waiting.
    co_await queue_.drained();
    co_await background_.join();
}

QCoro::Task<bool> WindowsWireguardEngine::enableKillSwitch() {
    // Starts as false and is shared with the job, so a job that is cancelled, or that could not
    // arm the kill switch, reports false.
    auto done = std::make_shared<bool>(false);
    JobQueue::Job job = [this, done](CancelToken alive) { return armJob(done, alive); };
    co_await queue_.enqueue(std::move(job));
    co_return *done;
}

QCoro::Task<bool> WindowsWireguardEngine::disableKillSwitch() {
    // True here means the kill switch was lifted; a cancelled or failed attempt leaves false.
    auto done = std::make_shared<bool>(false);
    JobQueue::Job job = [this, done](CancelToken alive) { return disarmJob(done, alive); };
    co_await queue_.enqueue(std::move(job));
    co_return *done;
}

QCoro::Task<> WindowsWireguardEngine::updateKillSwitch(bool on) {
    JobQueue::Job job = [this, on](CancelToken alive) { return updateKillSwitchJob(on, alive); };
    co_await queue_.enqueue(std::move(job));
}

bool WindowsWireguardEngine::isKillSwitchBlocking() const {
    try {
        // The flag in memory answers first, so a hold set by this run is reported even when the
        // store cannot be read.
        if (blocking_ || store_.get(pref::kill_switch_blocking)) return true;
        // Armed with no tunnel up also counts as blocking, even if the blocking flag was not set:
        // the firewall rules are in place and there is no tunnel to carry traffic.
        return store_.get(pref::kill_switch_armed) && !shared_->probe.active();
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<std::optional<QString>> WindowsWireguardEngine::allowServerThroughKillSwitch(
    QStringList servers, QStringList tunnels) {
    // Sent directly and not through the queue, so the call does not wait for a start or stop in
    // progress. The reply goes back untrimmed, and an empty optional appears as "null" in the log
    // only.
    const std::shared_ptr<Shared> s = shared_;
    const QString request = wireguard::allowListRequest(servers, tunnels);
    const std::optional<QString> reply =
        co_await s->send(request, s->timings.killSwitch.serviceTimeout);
    log::ks(QStringLiteral("Allow-list: %1 server IPs, %2 tunnel IPs: %3")
                .arg(servers.size())
                .arg(tunnels.size())
                .arg(reply ? reply->trimmed() : QStringLiteral("null")));
    co_return reply;
}

QCoro::Task<QStringList> WindowsWireguardEngine::tunnelLocalIps() {
    const std::chrono::milliseconds limit = shared_->timings.tunnelIpsLimit;
    const ProcessResult listed = co_await runPsSilent(wireguard::tunnelIpsScript(), limit);
    // Exit code -1 gives an empty list without parsing. Any other code, including a non-zero one,
    // still has its output parsed.
    if (listed.exitCode == -1) co_return QStringList();
    co_return wireguard::parseTunnelIps(listed.stdoutText);
}

// --- jobs -----------------------------------------------------------------

QCoro::Task<> WindowsWireguardEngine::initializeJob(CancelToken alive) {
    log::wg(QStringLiteral("Initializing WireGuard engine"));
    const std::shared_ptr<Shared> s = shared_;
    try {
        if (s->installation->installed()) {
            const bool active = s->probe.active();
            log::wg(QStringLiteral("WireGuard found at ") + s->installation->folder());
            log::wg(QStringLiteral("Tunnel: ") +
                    (active ? QStringLiteral("active") : QStringLiteral("not running")));
            // Re-attaching publishes "connected" without running a start, so the values a start
            // would have set, the connection time and the kill-switch preference, are taken from
            // the store below.
            if (active && currentStage() != VpnStage::connected) {
                // The tunnel service outlived the last run of the application.
                const pref::OptInt since = store_.get(pref::vpnConnectedStartTime);
                // The stored time is in milliseconds since the epoch. Without one the clock starts
                // now, so the duration shown counts from zero and not from the real connection.
                connectedSince_ =
                    since ? QDateTime::fromMSecsSinceEpoch(*since) : QDateTime::currentDateTime();
                killSwitchPreference_ = store_.get(pref::kill_switch);
                updateStage(VpnStage::connected);
                startMonitors();
                log::wg(QStringLiteral("Re-attached to running tunnel (connected since ") +
                        connectedSince_->toString(Qt::ISODate) + QLatin1Char(')'));
            }
        } else {
            log::wg(QStringLiteral("WireGuard not installed - will install on first connect"));
        }
    } catch (const std::exception& e) {
        log::wg(QStringLiteral("Initialize error: ") + QString::fromUtf8(e.what()));
    }
    // Outside the try block, so an error while probing the installation or re-attaching does not
    // keep the kill-switch hold from being looked at.
    co_await restoreKillSwitchHold(alive);
}

QCoro::Task<> WindowsWireguardEngine::runStart(VpnConfig config, StartOptions options,
                                               std::shared_ptr<StartRequest> request,
                                               CancelToken alive) {
    // Either source ends the start: the engine going away or a stop calling cancel on the request.
    // The two are told apart later through alive, because after the engine has gone its members
    // must not be touched.
    const CancelSource source({alive, request->cancel.token()});
    const CancelToken cancel = source.token();
    Outcome outcome = Outcome::cancelled;
    // A start cancelled while it waited in the queue does nothing at all.
    if (!cancel.isCancelled()) {
        // Set only for a start that really runs; one cancelled in the queue leaves the preference
        // of the operation before it as it was.
        killSwitchPreference_ = options.killSwitch;
        try {
            outcome = co_await startSteps(std::move(config), cancel);
        } catch (const std::exception& e) {
            if (alive.isCancelled()) co_return;  // the engine has gone
            log::wg(QStringLiteral("startVpn error: ") + QString::fromUtf8(e.what()) + '\n');
            outcome = Outcome::failed;
            // A cancelled start publishes no stage even when it ended with an exception, because
            // the stop queued behind it publishes the final one.
            if (!cancel.isCancelled()) updateStage(VpnStage::denied);
        }
    }
    // From here on only the request is touched and no engine member, so this part also holds when
    // the engine went away during the steps.
    request->ended = true;
    switch (outcome) {
        case Outcome::connected:
            request->result = StartResult::accepted;
            break;
        case Outcome::failed:
            request->result = StartResult::failed;
            break;
        case Outcome::cancelled:
            // The stop queued behind this start tidies up.
            request->result = StartResult::cancelled;
            break;
    }
}

// The start's steps. After every await the token is looked at first: once a
// stop has cancelled it, nothing more is sent and no stage is published.
QCoro::Task<WindowsWireguardEngine::Outcome> WindowsWireguardEngine::startSteps(
    VpnConfig config, CancelToken cancel) {
    // Tries a switch on the running tunnel first, then a full connect. The steps return an outcome
    // and have published the matching stage themselves when it is "failed"; runStart only
    // translates the outcome into the caller's result.
    const std::shared_ptr<Shared> s = shared_;
    // Read before the first updateStage call, because the branches below depend on the stage the
    // start found and not on the one it publishes.
    const VpnStage before = currentStage();
    const auto allowed = [](const QString& text) {
        return protocol::check_wireguard_config(text.toStdString()).allowed;
    };

    // A tunnel is up: a server switch, the tunnel service kept running.
    if (before == VpnStage::connected || s->probe.active()) {
        updateStage(VpnStage::connecting);
        const QString next = wireguard::parseConfig(config);
        // An empty or refused text never reaches the running tunnel service. It falls through to
        // the stop below, and the checks after "prepare" then end the start as denied.
        if (!next.isEmpty() && allowed(next)) {
            const bool switched = co_await switchTunnel(s, next, cancel);
            if (cancel.isCancelled()) co_return Outcome::cancelled;
            if (switched) {
                const Outcome answered = co_await confirmHandshake(cancel);
                // A switch that took effect but got no handshake ends the start here:
                // confirmHandshake has already taken the tunnel down and published the stage, so
                // the slower ways are not tried.
                if (answered != Outcome::connected) co_return answered;
                const bool done = co_await finishConnect(cancel);
                if (!done) co_return Outcome::cancelled;
                log::wg(QStringLiteral("Fast server switch successful!"));
                co_return Outcome::connected;
            }
        }
        // With the preference on, the old tunnel is stopped with the kill switch kept, which
        // attempts to cover the gap until the new tunnel is up.
        co_await stopTunnel(killSwitchPreference_, cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    } else if (before == VpnStage::killSwitchActive) {
        co_await disconnectTunnelOnly(cancel);  // the kill switch keeps holding
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    } else if (before != VpnStage::disconnected) {
        co_await stopTunnel(false, cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    }

    updateStage(VpnStage::prepare);
    const QString text = wireguard::parseConfig(config);
    if (text.isEmpty()) {
        log::wg(QStringLiteral("No WireGuard config found"));
        updateStage(VpnStage::denied);
        co_return Outcome::failed;
    }
    // The text is checked before WireGuard is installed or any connect method receives it, so a
    // refused configuration changes nothing on the machine beyond the stop above.
    const protocol::WireGuardConfigCheck check =
        protocol::check_wireguard_config(text.toStdString());
    if (!check.allowed) {
        log::wg(QStringLiteral("Server configuration refused (%1): nothing installed")
                    .arg(QString::fromStdString(check.reason)));
        updateStage(VpnStage::denied);
        co_return Outcome::failed;
    }
    log::wg(QStringLiteral("Parsed WireGuard config (%1 chars)").arg(text.size()));
    updateStage(VpnStage::connecting);

    if (s->installation->installed()) {
        log::wg(QStringLiteral("WireGuard found at ") + s->installation->folder());
    } else {
        log::wg(QStringLiteral("WireGuard NOT installed, attempting install..."));
        const bool installed =
            co_await wireguard::ensureWireGuard(s->installation, s->timings.install, cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
        if (!installed) {
            log::wg(QStringLiteral("WireGuard install failed"));
            updateStage(VpnStage::denied);
            co_return Outcome::failed;
        }
    }
    updateStage(VpnStage::authenticating);

    bool up = s->probe.active();
    if (up) {
        log::wg(QStringLiteral("Tunnel already active!"));
    } else {
        // The connect methods go from the least privilege to the most: starting the existing
        // service as the user, asking the TirnVPN service over its pipe, then an elevated run that
        // needs a UAC prompt. Each is tried only while up is still false, so the user sees the
        // prompt only when the quiet ways did not work.
        const bool exists = co_await wireguard::canUserControlService(s->timings.scQueryLimit);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
        if (exists) {
            log::wg(QStringLiteral("Service exists, trying non-admin start..."));
            up = co_await connectViaService(s, text, cancel);
            if (cancel.isCancelled()) co_return Outcome::cancelled;
        }
    }
    if (!up) {
        log::wg(QStringLiteral("Trying TirnVPN service pipe (no UAC)..."));
        up = co_await connectViaServicePipe(s, text, cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    }
    if (!up) {
        log::wg(QStringLiteral("Using elevated connect (UAC)..."));
        up = co_await connectElevated(s, text, cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    }
    if (!up) {
        log::wg(QStringLiteral("Connection failed"));
        // "killSwitchActive" needs both the preference and a kill switch that is blocking now.
        // With the preference on but nothing armed or blocked the stage is "denied", so the user
        // is not told that traffic is held when it is not.
        updateStage(killSwitchPreference_ && isKillSwitchBlocking() ? VpnStage::killSwitchActive
                                                                    : VpnStage::denied);
        co_return Outcome::failed;
    }
    const Outcome answered = co_await confirmHandshake(cancel);
    if (answered != Outcome::connected) co_return answered;
    const bool finished = co_await finishConnect(cancel);
    co_return finished ? Outcome::connected : Outcome::cancelled;
}

QCoro::Task<> WindowsWireguardEngine::stopJob(bool keepKillSwitch, CancelToken alive) {
    // Runs in full even when no tunnel is up: stopping from "killSwitchActive" without keeping the
    // hold is how an armed kill switch gets lifted.
    co_await stopTunnel(keepKillSwitch, alive);
}

// Only if the tunnel is still the one that dropped by the time it runs.
QCoro::Task<> WindowsWireguardEngine::droppedJob(bool keepKillSwitch, CancelToken alive) {
    // A stop or a reconnect queued earlier may have dealt with the drop already. For example,
    // after a user's stop the stage is "disconnected", and running on would needlessly tear down
    // and publish again.
    if (currentStage() != VpnStage::connected || shared_->probe.active()) co_return;
    co_await stopTunnel(keepKillSwitch, alive);
}

QCoro::Task<> WindowsWireguardEngine::armJob(std::shared_ptr<bool> done, CancelToken alive) {
    *done = co_await arm(alive);
}

QCoro::Task<> WindowsWireguardEngine::disarmJob(std::shared_ptr<bool> done, CancelToken alive) {
    *done = co_await disarm(alive);
}

QCoro::Task<> WindowsWireguardEngine::updateKillSwitchJob(bool on, CancelToken alive) {
    // Remembered even when nothing is armed now, since later steps such as a drop or a failed
    // handshake read this member.
    killSwitchPreference_ = on;
    if (on) {
        // Arming without a tunnel would cut the internet at the moment the user changes a setting,
        // so it waits for the next connect. An active tunnel is enough to arm at once, even if the
        // stage is not "connected" yet.
        if (currentStage() != VpnStage::connected && !shared_->probe.active()) {
            log::wg(QStringLiteral("Kill switch pref ON (arms on next connect)"));
            co_return;
        }
        co_await arm(alive);
        if (alive.isCancelled()) co_return;
        setBlocking(false);
        log::wg(QStringLiteral("Kill switch armed while connected"));
        co_return;
    }
    co_await disarm(alive);
    if (alive.isCancelled()) co_return;
    setBlocking(false);
    // Only the holding stage is replaced; with a tunnel connected, switching the kill switch off
    // leaves "connected" as it is.
    if (currentStage() == VpnStage::killSwitchActive) updateStage(VpnStage::disconnected);
    log::wg(QStringLiteral("Kill switch turned OFF — internet restored"));
}

// --- steps ----------------------------------------------------------------

// The tunnel service runs, which only says the adapter exists: the server
// has answered once WireGuard completed a handshake with it. Until then
// "authenticating"; with none within the limit the tunnel is taken down and
// the start fails as any failed connection does ("denied", or the kill
// switch holding where it blocks).
QCoro::Task<WindowsWireguardEngine::Outcome> WindowsWireguardEngine::confirmHandshake(
    CancelToken cancel) {
    const std::shared_ptr<Shared> s = shared_;
    // A reference into the shared object, valid across the awaits because s keeps that object
    // alive in this coroutine.
    const WireguardEngineTimings& t = s->timings;
    updateStage(VpnStage::authenticating);
    const bool answered = co_await wireguard::waitForHandshake(
        s->installation->wgExe(), t.handshakeLimit, t.tunnelPoll, t.wgShowLimit, cancel);
    if (cancel.isCancelled()) co_return Outcome::cancelled;
    if (answered) co_return Outcome::connected;
    log::wg(QStringLiteral("The server did not answer: taking the tunnel down"));
    // Only the tunnel is taken down. The kill switch is left as it was, so a hold from before this
    // start stays in force and decides the stage published below.
    co_await disconnectTunnelOnly(cancel);
    if (cancel.isCancelled()) co_return Outcome::cancelled;
    background_.spawn([](CancelToken token) { return flushDns(token); });
    updateStage(killSwitchPreference_ && isKillSwitchBlocking() ? VpnStage::killSwitchActive
                                                                : VpnStage::denied);
    co_return Outcome::failed;
}

// The tunnel is up: the kill switch follows the preference, then
// "connected" and the monitors.
QCoro::Task<bool> WindowsWireguardEngine::finishConnect(CancelToken cancel) {
    // The kill switch is settled before "connected" is published, so listeners do not see the
    // connection announced while the arming is still under way. False is returned only for a
    // cancelled start.
    co_await applyKillSwitchAfterConnect(killSwitchPreference_, cancel);
    if (cancel.isCancelled()) co_return false;
    connectedSince_ = QDateTime::currentDateTime();
    // Clears the last connection's totals, which would otherwise be shown until the first counter
    // reading.
    traffic_ = {};
    updateStage(VpnStage::connected);
    startMonitors();
    log::wg(QStringLiteral("VPN connected successfully!"));
    co_return true;
}

QCoro::Task<> WindowsWireguardEngine::stopTunnel(bool keepKillSwitch, CancelToken cancel) {
    // The tunnel goes first and the kill switch second. Every await is followed by a token check,
    // and a cancelled stop returns without publishing a stage or changing the flags that follow.
    co_await disconnectTunnelOnly(cancel);
    if (cancel.isCancelled()) co_return;
    // Flushed in the background so that the stop does not wait for it; the lambda captures nothing
    // and so does not depend on the engine.
    background_.spawn([](CancelToken token) { return flushDns(token); });
    if (keepKillSwitch) {
        // Asked for even when the store says it is armed already, because that flag records an
        // earlier success and not the present state of the firewall.
        const bool armed = co_await arm(cancel);
        if (cancel.isCancelled()) co_return;
        killSwitchPreference_ = true;
        // Held only where the firewall really blocks: an arming that no way
        // carried out leaves nothing blocked, unless an earlier one did.
        if (armed || store_.get(pref::kill_switch_armed)) {
            setBlocking(true);
            updateStage(VpnStage::killSwitchActive);
            log::wg(QStringLiteral("VPN stopped — kill switch holding (internet blocked)"));
        } else {
            setBlocking(false);
            updateStage(VpnStage::disconnected);
            log::wg(QStringLiteral("VPN stopped — the kill switch could not be armed"));
        }
        co_return;
    }
    // Nothing is sent to the service when no arming was recorded, which keeps an ordinary stop
    // free of a kill-switch request.
    if (store_.get(pref::kill_switch_armed)) {
        co_await disarm(cancel);
        if (cancel.isCancelled()) co_return;
    }
    killSwitchPreference_ = false;
    setBlocking(false);
    updateStage(VpnStage::disconnected);
    log::wg(QStringLiteral("VPN stopped"));
}

QCoro::Task<> WindowsWireguardEngine::disconnectTunnelOnly(CancelToken cancel) {
    // Stopped before the tunnel, so that checkConnection does not report this deliberate shutdown
    // as a drop. No stage is published here: the callers differ in what comes next and publish
    // their own.
    stopMonitors();
    const std::shared_ptr<Shared> s = shared_;
    const WireguardEngineTimings& t = s->timings;
    try {
        if (s->probe.active()) {
            // The service control manager is asked first. Only if the tunnel is still active after
            // the wait does the request to uninstall it go to the TirnVPN service, and its wait
            // follows only an exact OK reply.
            const ProcessResult stopped =
                co_await wireguard::scControl(QStringLiteral("stop"), t.scLimit);
            if (cancel.isCancelled()) co_return;
            log::wg(QStringLiteral("sc stop exit=") + QString::number(stopped.exitCode));
            co_await wireguard::waitForTunnelDown(s->probe, t.stopChecks, t.tunnelPoll, cancel);
            if (cancel.isCancelled()) co_return;
            if (s->probe.active()) {
                const QString request = QString::fromStdString(protocol::request(
                    protocol::verb::kWgUninstallTunnel,
                    {s->installation->wireguardExe().toStdString(), protocol::kTunnelName}));
                const std::optional<QString> reply =
                    co_await s->send(request, t.tunnelRequestTimeout);
                if (cancel.isCancelled()) co_return;
                if (reply && reply->trimmed() == QLatin1String(protocol::reply::kOk)) {
                    log::wg(QStringLiteral("Tunnel stopped via service pipe"));
                    co_await wireguard::waitForTunnelDown(s->probe, t.uninstallChecks, t.tunnelPoll,
                                                          cancel);
                    if (cancel.isCancelled()) co_return;
                }
            }
        }
    } catch (const std::exception& e) {
        log::wg(QStringLiteral("Tunnel-only disconnect error: ") + QString::fromUtf8(e.what()));
    }
    // Reached after an error as well, so the old duration and traffic are cleared; a cancelled
    // call has returned before this and leaves the members alone.
    connectedSince_.reset();
    traffic_ = {};
}

QCoro::Task<bool> WindowsWireguardEngine::arm(CancelToken cancel) {
    const std::shared_ptr<Shared> s = shared_;
    const bool on =
        co_await wireguard::applyKillSwitch(true, s->send, s->timings.killSwitch, cancel);
    if (cancel.isCancelled()) co_return false;
    // The flag is written only after a success. A failed attempt leaves it as it was, so an
    // earlier arming still counts when stopTunnel asks whether anything is blocked.
    if (on) setArmed(true);
    co_return on;
}

QCoro::Task<bool> WindowsWireguardEngine::disarm(CancelToken cancel) {
    const std::shared_ptr<Shared> s = shared_;
    const bool off =
        co_await wireguard::applyKillSwitch(false, s->send, s->timings.killSwitch, cancel);
    if (cancel.isCancelled()) co_return false;
    // A failed attempt leaves the flag set, so a later stop or connect without the kill switch
    // sees it and tries to lift it again.
    if (off) setArmed(false);
    co_return off;
}

QCoro::Task<> WindowsWireguardEngine::applyKillSwitchAfterConnect(bool preference,
                                                                  CancelToken cancel) {
    killSwitchPreference_ = preference;
    // With a tunnel up, traffic flows through it, so an armed kill switch is not counted as
    // blocking. This also ends a hold left from before the connection.
    setBlocking(false);
    if (preference) {
        co_await arm(cancel);
    } else if (store_.get(pref::kill_switch_armed)) {
        co_await disarm(cancel);
    }
}

// At start-up: a hold the last run left is armed again for real (the
// service disarms whenever it stops), or a stale block is lifted.
QCoro::Task<> WindowsWireguardEngine::restoreKillSwitchHold(CancelToken cancel) {
    try {
        const bool preference = store_.get(pref::kill_switch);
        // The hold is restored only when it was wanted, was armed and no tunnel runs. With the
        // preference off and the blocking flag set, the branch below lifts the block instead; with
        // a tunnel running and the preference on, neither applies.
        if (preference && store_.get(pref::kill_switch_armed) && !shared_->probe.active()) {
            const bool armed = co_await arm(cancel);
            if (cancel.isCancelled()) co_return;
            if (!armed) {
                log::wg(QStringLiteral("Kill-switch hold not restored on launch: no way to arm"));
                co_return;
            }
            // Set only after the arming succeeded, so "killSwitchActive" is not published on the
            // strength of the stored flags alone.
            killSwitchPreference_ = true;
            setBlocking(true);
            updateStage(VpnStage::killSwitchActive);
            log::wg(QStringLiteral("Restored kill-switch hold on launch"));
        } else if (store_.get(pref::kill_switch_blocking) && !preference) {
            co_await disarm(cancel);
            if (cancel.isCancelled()) co_return;
            setBlocking(false);
        }
    } catch (const std::exception& e) {
        log::wg(QStringLiteral("KS restore error: ") + QString::fromUtf8(e.what()));
    }
}

// --- flags and monitors ---------------------------------------------------

void WindowsWireguardEngine::setBlocking(bool on) {
    // Kept in memory for quick answers and in the store so that the next run can find a hold this
    // one left behind.
    blocking_ = on;
    store_.set(pref::kill_switch_blocking, on);
}

// Armed means the firewall rules were put in place; blocking means they hold traffic with no
// tunnel to carry it. Connected with the kill switch on is armed but not blocking, and a stop that
// keeps the hold makes both true. Armed is kept in the store only, where the next launch reads it.
void WindowsWireguardEngine::setArmed(bool on) {
    store_.set(pref::kill_switch_armed, on);
}

void WindowsWireguardEngine::startMonitors() {
    const WireguardEngineTimings& t = shared_->timings;
    statusTimer_.start(t.statusInterval);
    monitor_.start(t.monitorInterval);
}

void WindowsWireguardEngine::stopMonitors() {
    statusTimer_.stop();
    monitor_.stop();
}

void WindowsWireguardEngine::publishStatus() {
    // Without a connection time there is no duration to show, so a tick after the tunnel was taken
    // down emits nothing.
    if (!connectedSince_) return;
    if (currentStage() == VpnStage::connected && shared_->probe.counters) {
        // An empty reading keeps the previous totals, so the display does not fall back to zero
        // when the counters are briefly unavailable.
        if (std::optional<platform::InterfaceCounters> counters = shared_->probe.counters())
            traffic_ = *counters;
    }
    // Computed from the connection time and not by counting ticks, so late or lost ticks do not
    // matter: connected at 12:00:00, a tick at 12:01:05 gives 65 seconds.
    const auto elapsed =
        std::chrono::seconds(connectedSince_->secsTo(QDateTime::currentDateTime()));
    emit statusChanged(VpnStatus{VpnStatus::formatDuration(elapsed), QString(),
                                 VpnStatus::formatBytes(QString::number(traffic_.received_bytes)),
                                 VpnStatus::formatBytes(QString::number(traffic_.sent_bytes))});
}

void WindowsWireguardEngine::checkConnection() {
    if (currentStage() != VpnStage::connected) {
        monitor_.stop();
        return;
    }
    if (shared_->probe.active()) return;
    log::wg(QStringLiteral("Connection dropped (killSwitch=") + boolText(killSwitchPreference_) +
            QLatin1Char(')'));
    // Stopped before the job is queued, or each further tick would queue another one while the
    // tunnel is still down.
    monitor_.stop();
    // Copied now, so the job acts on the preference in force when the drop was noticed.
    const bool keep = killSwitchPreference_;
    // Queued: it runs after whatever is queued already, and only if the
    // tunnel is still the one that dropped by then.
    queue_.enqueue([this, keep](CancelToken alive) { return droppedJob(keep, alive); });
}

}  // namespace tirn
