#include "service/windows_vpn_engine.h"

#include <QDateTime>

#include "platform/process_runner.h"
#include "service/openvpn_core_locator.h"
#include "service/service_command_link.h"
#include "service/service_request.h"
#include "utils/app_log.h"
#include "utils/signal_wait.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

ServiceCommandFn defaultTransport() {
    return [](QString command) { return OpenVpnServiceLink::sendServiceCommand(command); };
}

}  // namespace

WindowsVpnEngine::WindowsVpnEngine(ServiceCommandFn send, QObject* parent)
    : VpnEngine(parent),
      send_(send ? std::move(send) : defaultTransport()),
      hardening_(send_),
      mgmt_(
          *this,
          // Nothing to connect to once no core is known and the engine is
          // "disconnected" (a stop cancels the loop through its token).
          [this] { return core_ != nullptr || currentStage() != VpnStage::disconnected; }, this) {
    setInitialStage(VpnStage::disconnected);
    // A core that ends before its management interface is reached (a
    // refused password ends it within a second) would otherwise leave the
    // start "connecting" until the setup time-out.
    mgmt_.setCoreAliveCheck([this]() -> QCoro::Task<bool> {
        if (core_) co_return core_->state() != QProcess::NotRunning;
        std::optional<QString> status = co_await send_(serviceRequest(protocol::verb::kStatus));
        co_return !status || !status->startsWith(QLatin1String(protocol::reply::kStopped));
    });
    setupTimeout_.setSingleShot(true);
    connect(&setupTimeout_, &QTimer::timeout, this, [this] {
        const VpnStage s = currentStage();
        if (s == VpnStage::connecting || s == VpnStage::prepare || s == VpnStage::authenticating) {
            log::tirn(QStringLiteral("Connection timeout"));
            stopVpn();
        }
    });
    connect(&statusTimer_, &QTimer::timeout, this, &WindowsVpnEngine::publishStatus);
}

WindowsVpnEngine::~WindowsVpnEngine() {
    if (start_) start_->cancel.cancel();
    if (core_) {
        core_->disconnect(this);
        core_->kill();
    }
}

WindowsVpnEngine& WindowsVpnEngine::instance() {
    static WindowsVpnEngine* engine = new WindowsVpnEngine();
    return *engine;
}

void WindowsVpnEngine::setTimings(const OpenVpnEngineTimings& timings) {
    timings_ = timings;
    mgmt_.setTimings(timings.management);
    hardening_ = OpenVpnHardening(send_, timings.hardening);
}

std::optional<StartPhase> WindowsVpnEngine::startPhase() const {
    if (!start_ || start_->ended || start_->cancel.isCancelled()) return std::nullopt;
    return start_->phase;
}

QCoro::Task<bool> WindowsVpnEngine::isServiceRunning() {
    const QStringList arguments = {QStringLiteral("query"),
                                   QString::fromLatin1(protocol::kServiceName)};
    ProcessResult r = co_await runSilent(QStringLiteral("sc"), arguments, 5s);
    co_return r.exitCode != -1 && r.stdoutText.contains(QLatin1String("RUNNING"));
}

QCoro::Task<> WindowsVpnEngine::initialize() {
    const ServiceCommandFn send = send_;
    const std::chrono::milliseconds installWait = timings_.driverInstallWait;
    bool service = co_await isServiceRunning();
    log::tirn(QStringLiteral("Service running: ") + boolText(service));
    std::optional<QString> core = co_await findOpenVpnCore();
    log::tirn(QStringLiteral("VPN core found: ") + boolText(core.has_value()));
    if (core) co_await ensureNetworkDriver(send, installWait, CancelToken());
}

QCoro::Task<StartResult> WindowsVpnEngine::startVpn(VpnConfig config, StartOptions) {
    if (start_ && !start_->ended && !start_->cancel.isCancelled()) {
        log::tirn(QStringLiteral("Start request dropped: a start is under way"));
        co_return StartResult::dropped;
    }
    // The connection of the last start is superseded: its background
    // hardening ends, and its setup time-out cannot stop this start.
    if (start_) start_->cancel.cancel();
    setupTimeout_.stop();
    auto request = std::make_shared<StartRequest>();
    request->serial = ++startSerial_;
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

QCoro::Task<> WindowsVpnEngine::stopVpn(StopOptions) {
    // A start that is queued or running ends at its next check.
    if (start_) start_->cancel.cancel();
    setupTimeout_.stop();
    stopStatusTimer();
    QCoro::Task<> stopped = queue_.enqueue([this](CancelToken alive) { return stopJob(alive); });
    // In the background; every later operation is queued behind it.
    queue_.enqueue([this](CancelToken alive) { return cleanupAfterStop(alive); });
    co_await stopped;
}

QCoro::Task<> WindowsVpnEngine::idle() {
    return queue_.drained();
}

QCoro::Task<> WindowsVpnEngine::stopJob(CancelToken alive) {
    co_await stopCore(alive);
}

// Stop steps 2 to 7: the core ends and the engine is "disconnected".
QCoro::Task<> WindowsVpnEngine::stopCore(CancelToken alive) {
    const ServiceCommandFn send = send_;
    setupTimeout_.stop();
    stopStatusTimer();
    if (mgmt_.isConnected()) {
        mgmt_.sendCommand(QStringLiteral("signal SIGTERM"));
        const bool waited = co_await sleepUnlessCancelled(timings_.sigtermWait, alive);
        if (!waited) co_return;
    }
    mgmt_.disconnectMgmt();
    mgmt_.lines().endSession();  // the credentials are not kept past the connection
    // A core this application launched. Forgotten first, so its exit is
    // not taken for a core that ended by itself.
    if (QPointer<QProcess> process = std::exchange(core_, nullptr)) {
        process->terminate();
        const bool ended =
            process->state() == QProcess::NotRunning ||
            co_await signalWithin(process.data(), &QProcess::finished, timings_.directStopWait);
        if (alive.isCancelled()) co_return;
        if (!ended && process) process->kill();
    }
    co_await send(serviceRequest(protocol::verb::kStop));
    if (alive.isCancelled()) co_return;
    co_await killStrayOpenVpnCores();
    if (alive.isCancelled()) co_return;
    updateStage(VpnStage::disconnected);
}

// Stop step 8: DNS and IPv6 restored, the files deleted.
QCoro::Task<> WindowsVpnEngine::cleanupAfterStop(CancelToken alive) {
    OpenVpnHardening hardening = hardening_;
    co_await hardening.restoreDns();
    if (alive.isCancelled()) co_return;
    co_await hardening.restoreIpv6OnPhysicalAdapters();
    if (alive.isCancelled()) co_return;
    files_.remove();
}

void WindowsVpnEngine::onCoreFinished(QProcess* process, quint64 serial, int exitCode) {
    log::tirn(QStringLiteral("Process exited: ") + QString::number(exitCode));
    process->deleteLater();
    if (core_ != process) return;  // ended by a stop or by the start after it
    core_ = nullptr;
    mgmt_.disconnectMgmt();
    stopStatusTimer();
    mgmt_.lines().clearPostConnect();
    // A start accepted since then begins from scratch; otherwise the
    // clean-up goes in the queue, ahead of any start that comes later.
    if (serial != startSerial_) return;
    queue_.enqueue([this](CancelToken alive) { return cleanupAfterCoreExit(alive); });
}

QCoro::Task<> WindowsVpnEngine::cleanupAfterCoreExit(CancelToken alive) {
    mgmt_.lines().endSession();
    OpenVpnHardening hardening = hardening_;
    co_await hardening.restoreDns();
    if (alive.isCancelled()) co_return;
    co_await hardening.restoreIpv6OnPhysicalAdapters();
    if (alive.isCancelled()) co_return;
    if (currentStage() != VpnStage::disconnected) updateStage(VpnStage::disconnected);
    files_.remove();
}

void WindowsVpnEngine::tunnelUp(CoreText from) {
    connectedAt_ = QDateTime::currentDateTime();
    if (from != CoreText::launchedOutput) return;
    // A launched core says it is up: time it and harden DNS at once.
    startStatusTimer();
    background_.spawn(
        [hardening = hardening_](CancelToken cancel) { return hardenDns(hardening, cancel); },
        startToken());
}

void WindowsVpnEngine::schedulePostConnect() {
    background_.spawn([hardening = hardening_, timings = timings_](
                          CancelToken cancel) { return postConnect(hardening, timings, cancel); },
                      startToken());
}

QCoro::Task<> WindowsVpnEngine::hardenDns(OpenVpnHardening hardening, CancelToken cancel) {
    if (cancel.isCancelled()) co_return;
    co_await hardening.setVpnDns();
}

QCoro::Task<> WindowsVpnEngine::postConnect(OpenVpnHardening hardening,
                                            OpenVpnEngineTimings timings, CancelToken cancel) {
    // (No co_await in an if condition: GCC 12 destroys that task too early.)
    const bool first = co_await sleepUnlessCancelled(timings.postConnectFirst, cancel);
    if (!first) co_return;
    co_await hardening.setVpnDns();
    const bool second = co_await sleepUnlessCancelled(timings.postConnectSecond, cancel);
    if (!second) co_return;
    co_await hardening.runPostConnectDiagnostic();
}

void WindowsVpnEngine::armSetupTimeout() {
    setupTimeout_.start(timings_.setupTimeout);
}

void WindowsVpnEngine::startStatusTimer() {
    statusTimer_.start(timings_.statusInterval);
}

void WindowsVpnEngine::stopStatusTimer() {
    statusTimer_.stop();
    connectedAt_.reset();
}

void WindowsVpnEngine::publishStatus() {
    if (!connectedAt_) return;
    const auto elapsed = std::chrono::seconds(connectedAt_->secsTo(QDateTime::currentDateTime()));
    emit statusChanged(VpnStatus{VpnStatus::formatDuration(elapsed), QString(),
                                 VpnStatus::formatBytes(mgmt_.lines().bytesIn()),
                                 VpnStatus::formatBytes(mgmt_.lines().bytesOut())});
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::setIpv6OutBlocked(bool on) {
    co_return co_await hardening_.setIpv6OutBlocked(on);
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::setDnsLock(bool on, QString ports) {
    co_return co_await hardening_.setDnsLock(on, ports);
}

QCoro::Task<> WindowsVpnEngine::cleanupStaleGuards() {
    co_await hardening_.cleanupStaleGuards();
}

}  // namespace tirn
