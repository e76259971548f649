/*
 * Runs one IKEv2 connection by way of a helper program, PowerShell and system tools. The initial
 * check, starts, stops and the handling of a dropped connection are jobs on one queue, so their
 * steps do not interleave; a stop cancels the current start first and then queues its teardown. A
 * start goes from clearing the old tunnel through certificates, profile, credentials and the IPv6
 * block to the dial. State that background coroutines need sits in a shared block they hold
 * themselves, so they can finish without the engine. While connected, three timers publish status,
 * read traffic and look for a drop.
 */
#include "service/windows_ikev2_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/fixed_folders.h"
#include "platform/process_runner.h"
#include "protocol/vpn_helper_protocol.h"
#include "service/windows_vpn_engine.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

namespace helper = protocol::vpn_helper;

QString entry() {
    return QLatin1String(helper::kEntryName);
}

// The IPsec tunnel's interface on Linux (strongSwan's kernel-libipsec).
constexpr char kLinuxTunnelInterface[] = "ipsec0";

// Whether one line of the helper's output is exactly `word` (a plain
// "contains" would read DISCONNECTED as CONNECTED).
bool saysLine(const QString& output, const char* word) {
    const QStringList lines = output.split(u'\n');
    // Trimming also removes the carriage return that Windows programs put before the line break.
    for (const QString& line : lines)
        if (line.trimmed() == QLatin1String(word)) return true;
    return false;
}

// The OpenVPN engine is reached at each call, not when the function is built, so constructing this
// engine does not touch it.
WindowsIkev2Engine::Ipv6BlockFn defaultIpv6Block() {
    return [](bool on) { return WindowsVpnEngine::instance().setIpv6OutBlocked(on); };
}

// Gives none when the script fails, its output cannot be parsed or a figure is not a number;
// readTraffic then keeps the previous figures. Each platform uses one of the two readers, hence
// maybe_unused.
[[maybe_unused]] QCoro::Task<std::optional<platform::InterfaceCounters>> powershellCounters(
    std::chrono::milliseconds limit) {
    const ProcessResult r = co_await runPowerShell(ikev2::trafficScript(), limit);
    const auto parsed = ikev2::parseTraffic(r.stdoutText);
    if (r.exitCode == -1 || !parsed) co_return std::nullopt;
    bool okIn = false, okOut = false;
    const platform::InterfaceCounters counters{parsed->first.toULongLong(&okIn),
                                               parsed->second.toULongLong(&okOut)};
    if (!okIn || !okOut) co_return std::nullopt;
    co_return counters;
}

// Has nothing to wait for; it is a coroutine so that it fits the same slot as the PowerShell
// reader.
[[maybe_unused]] QCoro::Task<std::optional<platform::InterfaceCounters>> interfaceCounters() {
    co_return platform::interface_counters(kLinuxTunnelInterface);
}

QCoro::Task<> flushDns() {
    const QStringList arguments = {QStringLiteral("/flushdns")};
    co_await runSilent(QStringLiteral("ipconfig"), arguments);
}

}  // namespace

// Each link left empty gets the real implementation. The timers are only wired up here;
// startMonitors starts them once a connection is up.
WindowsIkev2Engine::WindowsIkev2Engine(Links links, QObject* parent)
    : VpnEngine(parent), shared_(std::make_shared<Shared>()) {
    shared_->setIpv6OutBlocked =
        links.setIpv6OutBlocked ? std::move(links.setIpv6OutBlocked) : defaultIpv6Block();
    shared_->helperPath = links.helperPath.isEmpty()
                              ? QDir::toNativeSeparators(folders::programFolder() + u'/' +
                                                         QLatin1String(helper::kProgramName))
                              : links.helperPath;
    if (links.counters) {
        shared_->counters = std::move(links.counters);
    } else {
#ifdef Q_OS_WIN
        const std::shared_ptr<Shared> s = shared_;
        // The function is stored inside Shared itself, so a strong pointer would form a cycle and
        // Shared would never be freed. Locking it at each call also picks up the current time
        // limit.
        shared_->counters = [weak = std::weak_ptr<Shared>(s)] {
            const std::shared_ptr<Shared> held = weak.lock();
            return powershellCounters(held ? held->timings.trafficLimit
                                           : std::chrono::milliseconds(5000));
        };
#else
        shared_->counters = interfaceCounters;
#endif
    }
    shared_->caTrust = ikev2::CaTrust(std::move(links.caTrust));
    // Set without a signal. It also lets the first start skip the teardown, which runs for any
    // stage other than "disconnected".
    setInitialStage(VpnStage::disconnected);
    connect(&statusTimer_, &QTimer::timeout, this, &WindowsIkev2Engine::publishStatus);
    connect(&trafficTimer_, &QTimer::timeout, this, [this] {
        if (currentStage() != VpnStage::connected) {
            trafficTimer_.stop();
            return;
        }
        // One reading at a time: when a reading outlasts the interval, the ticks in between are
        // skipped instead of piling up. readTraffic clears the flag.
        if (trafficReading_) return;
        trafficReading_ = true;
        // The coroutine gets a guarded pointer and its own hold on Shared, not `this`, because the
        // engine may go while the reading is still waiting.
        QPointer<WindowsIkev2Engine> self(this);
        const std::shared_ptr<Shared> s = shared_;
        background_.spawn([self, s](CancelToken) { return readTraffic(self, s); });
    });
    connect(&monitor_, &QTimer::timeout, this, [this] {
        if (currentStage() != VpnStage::connected) {
            monitor_.stop();
            return;
        }
        // The same rule as for traffic: a slow helper gets no second status query while the first
        // is unanswered. checkConnection clears the flag.
        if (monitorChecking_) return;
        monitorChecking_ = true;
        QPointer<WindowsIkev2Engine> self(this);
        const std::shared_ptr<Shared> s = shared_;
        background_.spawn([self, s](CancelToken) { return checkConnection(self, s); });
    });
}

WindowsIkev2Engine::~WindowsIkev2Engine() {
    // The start's steps look at this token after their awaits, and the post-connect hardening was
    // spawned with it, so both end early.
    if (start_) start_->cancel.cancel();
}

void WindowsIkev2Engine::setTimings(const Ikev2EngineTimings& timings) {
    // An operation that copied the timings when it began keeps the old values to its end; the
    // timers take new intervals at the next startMonitors.
    shared_->timings = timings;
}

// --- the operations -------------------------------------------------------

QCoro::Task<> WindowsIkev2Engine::initialize() {
    // Queued like the other operations, so a start requested meanwhile waits until the check for a
    // surviving connection has ended.
    JobQueue::Job job = [this](CancelToken alive) { return initializeJob(alive); };
    co_await queue_.enqueue(std::move(job));
}

QCoro::Task<StartResult> WindowsIkev2Engine::startVpn(VpnConfig config, StartOptions) {
    // A cancelled start does not count as under way: a start requested right after a stop is
    // accepted and queues behind the stop's teardown.
    if (start_ && !start_->ended && !start_->cancel.isCancelled()) {
        log::ikev2(QStringLiteral("Start request dropped: a start is under way"));
        co_return StartResult::dropped;
    }
    // The connection of the last start is superseded: its background
    // hardening ends.
    if (start_) start_->cancel.cancel();
    // Shared between this call and the job: the job writes the result, and this frame reads it
    // after the wait.
    auto request = std::make_shared<StartRequest>();
    // Stored before the job is queued, so a stop that arrives while the job is still waiting finds
    // the token to cancel.
    start_ = request;
    // Built outside the co_await: GCC 12 destroys a lambda made inside a
    // co_await expression twice.
    JobQueue::Job job = [this, request, config = std::move(config)](CancelToken alive) {
        return runStart(config, request, alive);
    };
    QCoro::Task<> ended = queue_.enqueue(std::move(job));
    co_await ended;
    co_return request->result;
}

QCoro::Task<> WindowsIkev2Engine::stopVpn(StopOptions) {
    // A start that is queued or running ends at its next check.
    if (start_) start_->cancel.cancel();
    // At once, not when the job's turn comes: a status check still in flight finds the monitor
    // inactive and does not report the coming disconnect as a drop.
    stopMonitors();
    QCoro::Task<> stopped = queue_.enqueue([this](CancelToken alive) { return stopJob(alive); });
    co_await stopped;
}

QCoro::Task<> WindowsIkev2Engine::idle() {
    // The queue first: its jobs spawn background work such as the hardening and the DNS flush,
    // which a join made earlier would miss.
    co_await queue_.drained();
    co_await background_.join();
}

// --- jobs -----------------------------------------------------------------

QCoro::Task<> WindowsIkev2Engine::initializeJob(CancelToken alive) {
    log::ikev2(QStringLiteral("Initializing IKEv2 engine"));
    const std::shared_ptr<Shared> s = shared_;
    const Ikev2EngineTimings t = s->timings;
    try {
        const ProcessResult state = co_await runPowerShell(
            QStringLiteral("Get-Service -Name \"IKEEXT\" | Select-Object -ExpandProperty Status"),
            t.ikeServiceQueryLimit);
        // Looked at before any member is used again, since a cancelled `alive` means that the
        // engine has gone.
        if (alive.isCancelled()) co_return;
        const QString status = state.stdoutText.trimmed();
        log::ikev2(QStringLiteral("IKE service status: ") + status);
        // An empty answer, as from a failed query, differs from "running" too, so the service is
        // then started as well.
        if (status.compare(QLatin1String("running"), Qt::CaseInsensitive) != 0) {
            co_await runPowerShell(
                QStringLiteral("Start-Service IKEEXT -ErrorAction SilentlyContinue"),
                t.ikeServiceStartLimit);
            if (alive.isCancelled()) co_return;
        }
        // A connection that outlived the last run of the application (closing
        // the window leaves it up): follow it again.
        if (QFileInfo::exists(s->helperPath) && currentStage() == VpnStage::disconnected) {
            const QStringList arguments = {QLatin1String(helper::verb::kStatus), entry()};
            const ProcessResult r =
                co_await runSilent(s->helperPath, arguments, t.helperStatusLimit);
            if (alive.isCancelled()) co_return;
            if (r.stdoutText.trimmed() == QLatin1String(helper::reply::kConnected) &&
                currentStage() == VpnStage::disconnected) {
                // The real start of the connection is not known here, so the duration counts from
                // the moment of re-attaching.
                connectedSince_ = QDateTime::currentDateTime();
                updateStage(VpnStage::connected);
                startMonitors();
                log::ikev2(QStringLiteral("Re-attached to the running connection"));
            }
        }
    } catch (const std::exception& e) {
        log::ikev2(QStringLiteral("Init error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> WindowsIkev2Engine::runStart(VpnConfig config, std::shared_ptr<StartRequest> request,
                                           CancelToken alive) {
    // Joins two reasons to end: the engine going away and a stop, or a newer start, cancelling
    // this request.
    const CancelSource source({alive, request->cancel.token()});
    const CancelToken cancel = source.token();
    Outcome outcome = Outcome::cancelled;
    // A start cancelled while it waited in the queue does nothing at all.
    if (!cancel.isCancelled()) {
        try {
            outcome = co_await startSteps(std::move(config), cancel);
        } catch (const std::exception& e) {
            if (alive.isCancelled()) co_return;  // the engine has gone
            log::ikev2(QStringLiteral("startVpn error: ") + QString::fromUtf8(e.what()) + '\n');
            outcome = Outcome::failed;
            if (!cancel.isCancelled()) updateStage(VpnStage::denied);
        }
        // A failed start lifts the block again; a cancelled one leaves that
        // to the stop queued behind it.
        if (outcome == Outcome::failed && !cancel.isCancelled()) {
            // A copy in this frame, so the function object outlasts the wait even if the engine
            // does not.
            const Ipv6BlockFn unblock = shared_->setIpv6OutBlocked;
            co_await unblock(false);
        }
    }
    // From here on only the request is touched, not the engine, which may have gone during the
    // wait above. Setting `ended` lets startVpn accept the next start.
    request->ended = true;
    switch (outcome) {
        case Outcome::connected:
            request->result = StartResult::accepted;
            break;
        case Outcome::failed:
            request->result = StartResult::failed;
            break;
        case Outcome::cancelled:
            request->result = StartResult::cancelled;
            break;
    }
}

// The start's steps. After every await the token is looked at first: once a
// stop has cancelled it, nothing more is sent and no stage is published.
QCoro::Task<WindowsIkev2Engine::Outcome> WindowsIkev2Engine::startSteps(VpnConfig config,
                                                                        CancelToken cancel) {
    const std::shared_ptr<Shared> s = shared_;
    const Ikev2EngineTimings t = s->timings;
    // Publishes "denied", so it may be used only where the token has been checked since the last
    // await. The returned outcome makes runStart lift the IPv6 block, even if the attempt had not
    // reached the step that sets it.
    const auto deny = [this](const QString& line) {
        log::ikev2(line);
        updateStage(VpnStage::denied);
        return Outcome::failed;
    };

    // Includes "denied" from an earlier attempt: the teardown publishes "disconnected" first, so
    // listeners see denied, disconnected, prepare.
    if (currentStage() != VpnStage::disconnected) {
        co_await stopTunnel(cancel);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
    }
    updateStage(VpnStage::prepare);
    const ikev2::Ikev2Config parsed = ikev2::parseConfig(config);
    if (parsed.server.isEmpty()) co_return deny(QStringLiteral("No server address found"));
    log::ikev2(QStringLiteral("Connecting to: ") + parsed.server);

    // Never compiled here: the helper is part of the installation.
    if (!QFileInfo(s->helperPath).isFile()) {
        log::ikev2(QStringLiteral("VpnHelper.exe not found at ") + s->helperPath);
        co_return deny(QStringLiteral("VpnHelper.exe not available"));
    }
    // The helper reads one line: a password with a line break would be cut.
    if (config.password.contains(u'\n') || config.password.contains(u'\r'))
        co_return deny(QStringLiteral("The password holds a line break: not dialled"));

    if (!config.caCertificate.trimmed().isEmpty()) {
        bool restart = false;
        co_await s->caTrust.trustPem(config.caCertificate, t.caTrust, &restart);
        if (cancel.isCancelled()) co_return Outcome::cancelled;
        // Only ever set here, so a restart still owed from an earlier start is not forgotten;
        // ensureSetup clears it.
        if (restart) s->ikeRestartNeeded = true;
    }
    // Has to come before the profile and the dial, because it may restart the very services that
    // the connection runs on.
    co_await ensureSetup(s, parsed, cancel);
    if (cancel.isCancelled()) co_return Outcome::cancelled;

    updateStage(VpnStage::connecting);
    const bool profile = co_await createProfile(s, parsed.server, cancel);
    if (cancel.isCancelled()) co_return Outcome::cancelled;
    if (!profile) co_return deny(QStringLiteral("Failed to create VPN profile"));

    if (!config.username.isEmpty()) {
        // Once per server, user and password in a run: they outlive it in
        // the credential manager.
        const QByteArray credentials = QCryptographicHash::hash(
            (parsed.server + u'\0' + config.username + u'\0' + config.password).toUtf8(),
            QCryptographicHash::Sha256);
        if (s->storedCredentials != credentials) {
            const bool stored =
                co_await storeCredentials(s, parsed.server, config.username, config.password);
            if (cancel.isCancelled()) co_return Outcome::cancelled;
            // A failed store does not end the start, as the dial hands over the password itself.
            // The digest stays unset, so the next start tries to store again.
            if (stored) s->storedCredentials = credentials;
        }
    }
    const Ipv6BlockFn block = s->setIpv6OutBlocked;
    // Before the dial, so that no IPv6 traffic can pass beside the tunnel while it comes up.
    // runStart lifts the block after a failure, stopTunnel when the connection ends.
    co_await block(true);
    if (cancel.isCancelled()) co_return Outcome::cancelled;

    updateStage(VpnStage::authenticating);
    log::ikev2(QStringLiteral("Running VpnHelper connect..."));
    // The password field stays empty: the helper reads the password from
    // its standard input.
    const QStringList arguments = {QLatin1String(helper::verb::kConnect), entry(), parsed.server,
                                   config.username, QString()};
    // The added line break ends the one line the helper reads as the password.
    const ProcessResult dial = co_await runWithInput(
        s->helperPath, arguments, config.password.toUtf8() + '\n', t.helperConnectLimit);
    if (cancel.isCancelled()) co_return Outcome::cancelled;
    const QString output = dial.stdoutText.trimmed();
    if (dial.exitCode == -1) {
        log::ikev2(QStringLiteral("VpnHelper connect error: ") + dial.stderrText.trimmed());
    } else {
        log::ikev2(QStringLiteral("VpnHelper connect output: ") + output);
    }
    // The CONNECTED line alone decides, not the exit code; a run that failed to answer has no such
    // line and is denied as well.
    if (!saysLine(output, helper::reply::kConnected)) {
        static const QRegularExpression dialError(QStringLiteral("DIAL_ERR:(\\d+)"));
        const QRegularExpressionMatch m = dialError.match(output);
        // For the log only: "DIAL_ERR:800" is logged as 800, and the outcome is the same without a
        // number.
        if (m.hasMatch()) log::ikev2(QStringLiteral("VpnHelper dial error: ") + m.captured(1));
        // The next start makes the profile again.
        s->profileServer.clear();
        co_return deny(QStringLiteral("Connection failed"));
    }

    // Set before the monitors start, because publishStatus stops its own timer when there is no
    // start time.
    connectedSince_ = QDateTime::currentDateTime();
    s->bytesIn = s->bytesOut = QStringLiteral("0");
    updateStage(VpnStage::connected);
    startMonitors();
    const QStringList dns = parsed.dns;
    // Not awaited, so the start returns as soon as the tunnel is up. It runs under the start's
    // token: a stop or a newer start ends it before its next command.
    background_.spawn([s, dns](CancelToken token) { return postConnectHardening(s, dns, token); },
                      cancel);
    log::ikev2(QStringLiteral("VPN connected successfully"));
    co_return Outcome::connected;
}

QCoro::Task<> WindowsIkev2Engine::stopJob(CancelToken alive) {
    // No look at the stage first: a start cancelled halfway may have left the IPv6 block on, and
    // the teardown is what lifts it.
    co_await stopTunnel(alive);
}

// Only if the connection is still the one that dropped by the time it runs.
QCoro::Task<> WindowsIkev2Engine::droppedJob(CancelToken alive) {
    // If a stop was queued ahead of this job, the stage is "disconnected" by now and there is
    // nothing left to tear down.
    if (currentStage() != VpnStage::connected) co_return;
    co_await stopTunnel(alive);
}

// --- steps ----------------------------------------------------------------

QCoro::Task<> WindowsIkev2Engine::stopTunnel(CancelToken cancel) {
    // First, so that no status check begins while the connection is being taken down.
    stopMonitors();
    const std::shared_ptr<Shared> s = shared_;
    const Ikev2EngineTimings t = s->timings;
    QString output;
    if (QFileInfo(s->helperPath).isFile()) {
        const QStringList arguments = {QLatin1String(helper::verb::kDisconnect), entry()};
        const ProcessResult r =
            co_await runSilent(s->helperPath, arguments, t.helperDisconnectLimit);
        // When a start called this, the token also stands for a stop, whose own job then goes
        // through the whole teardown again.
        if (cancel.isCancelled()) co_return;
        if (r.exitCode == -1) {
            log::ikev2(QStringLiteral("VpnHelper disconnect error: ") + r.stderrText.trimmed());
        } else {
            output = r.stdoutText.trimmed();
            log::ikev2(QStringLiteral("VpnHelper disconnect: ") + output);
        }
    }
    // True when the helper is missing, failed to run or gave neither answer, since `output` is
    // then empty or holds something else. In those cases rasdial is asked to hang up the same
    // entry.
    if (!saysLine(output, helper::reply::kDisconnected) &&
        !saysLine(output, helper::reply::kNotConnected)) {
        const QStringList arguments = {entry(), QStringLiteral("/DISCONNECT")};
        co_await runSilent(QStringLiteral("rasdial"), arguments, t.rasdialLimit);
        if (cancel.isCancelled()) co_return;
    }
    updateStage(VpnStage::disconnected);
    // Last: nothing of this connection is left that could leak over IPv6.
    const Ipv6BlockFn unblock = s->setIpv6OutBlocked;
    co_await unblock(false);
    if (cancel.isCancelled()) co_return;
    // In the background, so that the stop does not wait for ipconfig; idle does wait for it.
    background_.spawn([](CancelToken) { return flushDns(); });
    s->bytesIn = s->bytesOut = QStringLiteral("0");
    connectedSince_.reset();
    log::ikev2(QStringLiteral("VPN stopped"));
}

QCoro::Task<> WindowsIkev2Engine::ensureSetup(std::shared_ptr<Shared> s, ikev2::Ikev2Config config,
                                              CancelToken cancel) {
    // The setup is done once, but a restart that a new certificate asks for brings a later start
    // back in here.
    if (s->setupDone && !s->ikeRestartNeeded) co_return;
    const Ikev2EngineTimings t = s->timings;
    try {
        // The certificate address is used only until the setup is done; later starts skip the
        // download even when they come here for a restart.
        if (!s->setupDone && config.rootCertUrl && !config.rootCertUrl->isEmpty()) {
            bool restart = false;
            co_await s->caTrust.trustFromAddress(*config.rootCertUrl, t.caTrust, &restart);
            if (cancel.isCancelled()) co_return;
            if (restart) s->ikeRestartNeeded = true;
        }
        if (s->ikeRestartNeeded) {
            const ProcessResult r = co_await runPowerShell(
                QStringLiteral("Restart-Service IKEEXT -Force -ErrorAction SilentlyContinue; "
                               "Restart-Service RasMan -Force -ErrorAction SilentlyContinue"),
                t.ikeRestartLimit);
            if (cancel.isCancelled()) co_return;
            if (r.exitCode == -1) {
                log::ikev2(QStringLiteral("Service restart error: ") + r.stderrText.trimmed());
            } else {
                // Gives the services time to come back before the profile is made and dialled;
                // there is no pause after a restart that failed to run.
                co_await sleepUnlessCancelled(t.ikeRestartPause, cancel);
                if (cancel.isCancelled()) co_return;
                log::ikev2(QStringLiteral("IKE services restarted"));
            }
            // Cleared after a failed restart too: the start goes on to the dial and does not
            // repeat the restart each time.
            s->ikeRestartNeeded = false;
        }
        if (!s->setupDone) {
            // Reached only when nothing above was cancelled or threw, so an interrupted setup is
            // done again by the next start.
            s->setupDone = true;
            log::ikev2(QStringLiteral("First-run setup complete"));
        }
    } catch (const std::exception& e) {
        log::ikev2(QStringLiteral("Setup error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<bool> WindowsIkev2Engine::createProfile(std::shared_ptr<Shared> s, QString server,
                                                    CancelToken cancel) {
    // One entry name serves every server, so the profile fits only the server it was last made
    // for: A then A reuses it, A then B makes it again. A failed dial clears the remembered
    // server.
    if (s->profileServer == server) {
        log::ikev2(QStringLiteral("Reusing VPN profile for ") + server);
        co_return true;
    }
    // Only a host name or address ever reaches the script.
    if (!ikev2::isHostOrAddress(server)) {
        log::ikev2(
            QStringLiteral("Profile creation error: the server is not a host name or "
                           "address"));
        co_return false;
    }
    const ProcessResult r =
        co_await runPowerShell(ikev2::profileScript(server), s->timings.profileLimit);
    // This false is not a failure: the caller looks at the token before the result and ends as
    // cancelled, without publishing "denied".
    if (cancel.isCancelled()) co_return false;
    log::ikev2(QStringLiteral("Profile creation: ") + r.stdoutText.trimmed());
    if (r.exitCode != 0) {
        log::ikev2(QStringLiteral("Profile creation stderr: ") + r.stderrText.trimmed());
        co_return false;
    }
    // A zero exit code is not enough. The server is remembered only after the script has printed
    // its marker, or a later start would reuse a profile that was not made.
    if (!r.stdoutText.contains(QLatin1String("PROFILE_CREATED"))) co_return false;
    s->profileServer = server;
    co_return true;
}

// The three credentials Windows' dialler looks for, written by the helper
// with the password on its standard input (never cmdkey's /pass:).
QCoro::Task<bool> WindowsIkev2Engine::storeCredentials(std::shared_ptr<Shared> s, QString server,
                                                       QString user, QString password) {
    // Takes no token: once begun, the write runs to its end or its limit, and the caller checks
    // for a stop afterwards.
    const QStringList arguments = {QLatin1String(helper::verb::kStoreCredentials), entry(), server,
                                   user};
    const ProcessResult r = co_await runWithInput(
        s->helperPath, arguments, password.toUtf8() + '\n', s->timings.credentialsLimit);
    if (saysLine(r.stdoutText, helper::reply::kStored)) co_return true;
    // The reason comes from stderr when the helper did not run and from its own reply otherwise;
    // with both silent, the log shows the exit code, such as "exit 3".
    const QString why = r.exitCode == -1 ? r.stderrText.trimmed() : r.stdoutText.trimmed();
    log::ikev2(QStringLiteral("Credential store error: ") +
               (why.isEmpty() ? QStringLiteral("exit %1").arg(r.exitCode) : why));
    co_return false;
}

QCoro::Task<> WindowsIkev2Engine::postConnectHardening(std::shared_ptr<Shared> s, QStringList dns,
                                                       CancelToken cancel) {
    // Works on Shared and its own copy of the DNS list, not on the engine. False from the sleep
    // means that a stop or a newer start came during the pause, and then no setting is touched.
    const bool waited = co_await sleepUnlessCancelled(s->timings.postConnectPause, cancel);
    if (!waited || cancel.isCancelled()) co_return;
    co_await flushDns();
    if (cancel.isCancelled()) co_return;
    const QList<QStringList> commands = ikev2::dnsCommands(dns);
    for (const QStringList& arguments : commands) {
        // One command at a time, in list order. A stop takes effect between two commands, not in
        // the middle of one.
        co_await runSilent(QStringLiteral("netsh"), arguments);
        if (cancel.isCancelled()) co_return;
    }
    // A second flush, to drop answers that were cached while the commands were running.
    co_await flushDns();
    if (cancel.isCancelled()) co_return;
    log::ikev2(QStringLiteral("Post-connect hardening complete"));
}

QCoro::Task<> WindowsIkev2Engine::readTraffic(QPointer<WindowsIkev2Engine> engine,
                                              std::shared_ptr<Shared> s) {
    const CountersFn counters = s->counters;
    const std::optional<platform::InterfaceCounters> now = co_await counters();
    // Cleared before the result is looked at: if a failed reading left it set, every later tick
    // would be skipped.
    if (engine) engine->trafficReading_ = false;
    // The last figures stay in place, so the status shows them again instead of falling to zero.
    if (!now) co_return;
    s->bytesIn = QString::number(now->received_bytes);
    s->bytesOut = QString::number(now->sent_bytes);
}

QCoro::Task<> WindowsIkev2Engine::checkConnection(QPointer<WindowsIkev2Engine> engine,
                                                  std::shared_ptr<Shared> s) {
    const QStringList arguments = {QLatin1String(helper::verb::kStatus), entry()};
    const ProcessResult r =
        co_await runSilent(s->helperPath, arguments, s->timings.helperStatusLimit);
    // The engine may have gone during the wait; nothing below may touch it before this check.
    if (!engine) co_return;
    engine->monitorChecking_ = false;
    // A query that could not be made says nothing about the tunnel, so it does not count as a
    // drop; the next tick asks again.
    if (r.exitCode == -1) {
        log::ikev2(QStringLiteral("Monitor error: ") + r.stderrText.trimmed());
        co_return;
    }
    // Only this exact reply counts as a drop; empty or unexpected output leaves the connection as
    // it is.
    if (r.stdoutText.trimmed() != QLatin1String(helper::reply::kDisconnected)) co_return;
    // The answer may be out of date: a stop made during the query has already stopped the monitor,
    // and its own job does the teardown.
    if (engine->currentStage() != VpnStage::connected || !engine->monitor_.isActive()) co_return;
    log::ikev2(QStringLiteral("Connection dropped"));
    // Stopped at once, or the next tick could find the same drop and queue a second job before the
    // first has run.
    engine->monitor_.stop();
    // Queued: it runs after whatever is queued already, and only if the
    // connection is still up by then.
    WindowsIkev2Engine* self = engine.data();
    self->queue_.enqueue([self](CancelToken alive) { return self->droppedJob(alive); });
}

// --- monitors -------------------------------------------------------------

void WindowsIkev2Engine::startMonitors() {
    const Ikev2EngineTimings& t = shared_->timings;
    // Flags left set by the previous connection would hold back the first ticks of this one.
    trafficReading_ = monitorChecking_ = false;
    // Status only republishes the last reading with a new duration, so its interval need not match
    // that of the traffic timer, and byte figures may repeat.
    statusTimer_.start(t.statusInterval);
    trafficTimer_.start(t.trafficInterval);
    monitor_.start(t.monitorInterval);
}

void WindowsIkev2Engine::stopMonitors() {
    // Ends the ticks, not a query already running; checkConnection notices the inactive monitor
    // when its answer arrives.
    statusTimer_.stop();
    trafficTimer_.stop();
    monitor_.stop();
}

void WindowsIkev2Engine::publishStatus() {
    // No start time means no connection to report, so the timer ends itself instead of publishing
    // a duration from nothing.
    if (!connectedSince_) {
        statusTimer_.stop();
        return;
    }
    // Whole seconds since the connection came up: connected at 10:00:00, a tick at 10:01:05
    // formats 65 seconds.
    const auto elapsed =
        std::chrono::seconds(connectedSince_->secsTo(QDateTime::currentDateTime()));
    emit statusChanged(VpnStatus{VpnStatus::formatDuration(elapsed), QString(),
                                 VpnStatus::formatBytes(shared_->bytesIn),
                                 VpnStatus::formatBytes(shared_->bytesOut)});
}

}  // namespace tirn
