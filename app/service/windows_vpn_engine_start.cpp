// The start of the OpenVPN engine as named phases. Each phase returns what
// comes next: go on, handed over to the core (the start is done), denied,
// or cancelled. After every await a phase looks at the start's token first:
// once a stop has cancelled it, the phase returns at once without sending
// anything or publishing a stage, and the stop queued behind it tidies up.
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/process_runner.h"
#include "service/openvpn_core_locator.h"
#include "service/service_request.h"
#include "service/windows_vpn_engine.h"
#include "utils/app_log.h"
#include "utils/signal_wait.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

const QString kAdapterCheck = QStringLiteral(
    "Get-NetAdapter | Where-Object { $_.InterfaceDescription -like '*ovpn-dco*' -or "
    "$_.InterfaceDescription -like '*TAP*' -or $_.InterfaceDescription -like '*OpenVPN*' } | "
    "Select-Object -ExpandProperty InterfaceDescription");

// True when `process` ended (or never started) within `limit`; false at the
// limit or when `cancel` came first.
QCoro::Task<bool> endsWithin(QProcess* process, std::chrono::milliseconds limit,
                             CancelToken cancel) {
    if (process->state() == QProcess::NotRunning) co_return true;
    auto owned = std::make_unique<SignalWaitRelay>();
    SignalWaitRelay* relay = owned.get();
    QObject::connect(process, &QProcess::finished, relay, [relay] { relay->finish(true); });
    QObject::connect(process, &QProcess::errorOccurred, relay, [relay](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) relay->finish(true);
    });
    QObject::connect(process, &QObject::destroyed, relay, [relay] { relay->finish(false); });
    QTimer::singleShot(limit, relay, [relay] { relay->finish(false); });
    cancel.onCancel(relay, [relay] { relay->finish(false); });
    const bool ended = co_await qCoro(relay, &SignalWaitRelay::done);
    co_return ended;
}

}  // namespace

QCoro::Task<> WindowsVpnEngine::runStart(VpnConfig config, std::shared_ptr<StartRequest> request,
                                         CancelToken alive) {
    const CancelSource cancel({alive, request->cancel.token()});
    Attempt a{std::move(config), request, cancel.token(), QString(), QString()};
    PhaseResult r = PhaseResult::cancelled;
    // A start cancelled while it waited in the queue sends nothing at all.
    if (!a.cancel.isCancelled()) {
        try {
            r = co_await stopOldCore(a);
            if (r == PhaseResult::next) {
                // 1. This request's time and credentials (once the old
                // connection is gone).
                mgmt_.lines().beginStart(QDateTime::currentSecsSinceEpoch(), a.config.username,
                                         a.config.password);
                updateStage(VpnStage::prepare);
                r = co_await locateCore(a);
            }
            if (r == PhaseResult::next) r = co_await verifyCore(a);
            if (r == PhaseResult::next) r = co_await checkDriver(a);
            if (r == PhaseResult::next) r = writeFiles(a);
            if (r == PhaseResult::next) r = co_await guardIpv6(a);
            if (r == PhaseResult::next) r = co_await startViaService(a);
            if (r == PhaseResult::next) r = co_await launchDirect(a);
        } catch (const std::exception& e) {
            log::tirn(QStringLiteral("startVpn error: ") + QString::fromUtf8(e.what()) + '\n');
            r = a.cancel.isCancelled() ? PhaseResult::cancelled : PhaseResult::denied;
        }
    }
    request->ended = true;
    if (alive.isCancelled()) co_return;  // the engine has gone
    endStart(a, r);
}

void WindowsVpnEngine::endStart(Attempt& a, PhaseResult result) {
    switch (result) {
        case PhaseResult::handedOver:
            a.request->result = StartResult::accepted;
            armSetupTimeout();
            break;
        case PhaseResult::next:  // every path ends in one of the others
        case PhaseResult::denied:
            a.request->result = StartResult::failed;
            updateStage(VpnStage::denied);
            files_.remove();  // no core reads them now
            break;
        case PhaseResult::cancelled:
            // The stop queued behind this start ends the core and tidies up.
            a.request->result = StartResult::cancelled;
            break;
    }
}

// 2. A core this application launched is stopped first, with the clean-up
// of its connection.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::stopOldCore(Attempt& a) {
    if (!core_) co_return PhaseResult::next;
    enterPhase(a, StartPhase::stopOldCore);
    co_await stopCore(a.cancel);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    co_await cleanupAfterStop(a.cancel);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    co_return PhaseResult::next;
}

// 4 and 5.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::locateCore(Attempt& a) {
    enterPhase(a, StartPhase::locateCore);
    std::optional<QString> core = co_await findOpenVpnCore();
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    if (!core) {
        log::tirn(QStringLiteral("VPN core binary not found"));
        co_return PhaseResult::denied;
    }
    log::tirn(QStringLiteral("Using VPN core at: ") + *core);
    a.core = *core;
    co_return PhaseResult::next;
}

// 6. Once per process.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::verifyCore(Attempt& a) {
    if (coreVerified_) co_return PhaseResult::next;
    enterPhase(a, StartPhase::verifyCore);
    const CoreCheck check = co_await checkOpenVpnCore(a.core, timings_.coreCheckLimit);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    if (check.outcome == CoreCheck::Outcome::failed) co_return PhaseResult::denied;
    coreVerified_ = check.outcome == CoreCheck::Outcome::verified;
    co_return PhaseResult::next;
}

// 7. Once per process; it never stops a start.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::checkDriver(Attempt& a) {
    if (driverEnsured_) co_return PhaseResult::next;
    enterPhase(a, StartPhase::checkDriver);
    co_await ensureNetworkDriver(send_, timings_.driverInstallWait, a.cancel);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    driverEnsured_ = true;
    co_return PhaseResult::next;
}

// 8.
WindowsVpnEngine::PhaseResult WindowsVpnEngine::writeFiles(Attempt& a) {
    enterPhase(a, StartPhase::writeFiles);
    managementPort_ = int(QRandomGenerator::global()->bounded(11000, 16000));
    const OpenVpnEngineFiles::Written written = files_.write(a.config, managementPort_);
    if (!written.ok()) {
        log::tirn(QStringLiteral("startVpn error: ") + written.error + '\n');
        return PhaseResult::denied;
    }
    log::tirn(QStringLiteral("Config written to: ") + written.configPath);
    a.configPath = written.configPath;
    return PhaseResult::next;
}

// 9 to 11.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::guardIpv6(Attempt& a) {
    enterPhase(a, StartPhase::guardIpv6);
    updateStage(VpnStage::connecting);
    const ServiceCommandFn send = send_;
    const std::chrono::milliseconds strayCoreWait = timings_.strayCoreWait;
    const ProcessResult killed = co_await killStrayOpenVpnCores();
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    // (Every co_await below sits outside an if condition: GCC 12 destroys a
    // task awaited in a condition too early.)
    const bool waited =
        killed.exitCode != 0 || co_await sleepUnlessCancelled(strayCoreWait, a.cancel);
    if (!waited) co_return PhaseResult::cancelled;
    co_await send(serviceRequest(protocol::verb::kBlockIpv6Out));
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    co_return PhaseResult::next;
}

// 12. Next: the service is not running or would not start the core.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::startViaService(Attempt& a) {
    enterPhase(a, StartPhase::startViaService);
    const ServiceCommandFn send = send_;
    const bool running = co_await isServiceRunning();
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    if (!running) co_return PhaseResult::next;
    log::tirn(QStringLiteral("Starting VPN via service..."));
    const QString request = serviceRequest(protocol::verb::kStart, a.core, a.configPath,
                                           QString::number(managementPort_));
    const std::optional<QString> reply = co_await send(request);
    // A stop that came meanwhile sends STOP once this start has returned.
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    if (!reply || !reply->contains(QLatin1String(protocol::reply::kOk))) {
        log::tirn(QStringLiteral("Service start failed: ") +
                  reply.value_or(QStringLiteral("none")));
        co_return PhaseResult::next;
    }
    log::tirn(QStringLiteral("VPN started via service"));
    enterPhase(a, StartPhase::connectManagement);
    co_await mgmt_.connectToManagementInterface(managementPort_, a.cancel);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    if (mgmt_.coreEndedBeforeConnect()) co_return PhaseResult::denied;
    startStatusTimer();
    co_return PhaseResult::handedOver;
}

// 13. The service is not running: the core is started here.
QCoro::Task<WindowsVpnEngine::PhaseResult> WindowsVpnEngine::launchDirect(Attempt& a) {
    enterPhase(a, StartPhase::launchDirect);
    log::tirn(QStringLiteral("Starting VPN directly (app has admin privileges)..."));
    auto* process = new QProcess(this);
    process->setWorkingDirectory(QFileInfo(a.core).absolutePath());
    coreStdout_.resetState();
    coreStderr_.resetState();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        const QString text = coreStdout_.decode(process->readAllStandardOutput());
        log::coreOut(text);
        mgmt_.lines().parseCoreOutput(text);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        const QString text = coreStderr_.decode(process->readAllStandardError());
        log::coreErr(text);
        mgmt_.lines().parseCoreOutput(text);
    });
    const QStringList arguments = {QStringLiteral("--config"), a.configPath};
    process->start(a.core, arguments);
    core_ = process;

    // A core that dies at once (a bad configuration, no driver) is denied.
    const bool ended = co_await endsWithin(process, timings_.earlyExitWatch, a.cancel);
    if (a.cancel.isCancelled() && !ended) {
        connect(process, &QProcess::finished, this,
                [this, process, serial = a.request->serial](int code) {
                    onCoreFinished(process, serial, code);
                });
        co_return PhaseResult::cancelled;  // the stop behind this start ends the core
    }
    if (ended) {
        const QString code = process->error() == QProcess::FailedToStart
                                 ? process->errorString()
                                 : QString::number(process->exitCode());
        log::tirn(QStringLiteral("Direct launch exited early with code: ") + code);
        if (core_ == process) core_ = nullptr;
        process->deleteLater();
        co_return a.cancel.isCancelled() ? PhaseResult::cancelled : PhaseResult::denied;
    }
    connect(process, &QProcess::finished, this,
            [this, process, serial = a.request->serial](int code) {
                onCoreFinished(process, serial, code);
            });
    co_await mgmt_.connectToManagementInterface(managementPort_, a.cancel);
    if (a.cancel.isCancelled()) co_return PhaseResult::cancelled;
    startStatusTimer();
    co_return PhaseResult::handedOver;
}

// The network-adapter check: an OpenVPN adapter exists, or the service is
// asked to install the driver. It never stops a start.
QCoro::Task<> WindowsVpnEngine::ensureNetworkDriver(ServiceCommandFn send,
                                                    std::chrono::milliseconds installWait,
                                                    CancelToken cancel) {
    try {
        ProcessResult r = co_await runPowerShell(kAdapterCheck, 10s);
        if (cancel.isCancelled()) co_return;
        QString output = r.stdoutText;
        if (r.timedOut()) {
            log::tirn(QStringLiteral("Adapter check timed out, assuming driver exists"));
            output = QStringLiteral("ovpn-dco");
        }
        log::tirn(QStringLiteral("Existing adapters: ") + output);
        if (output.contains(QLatin1String("ovpn-dco")) ||
            output.contains(QLatin1String("OpenVPN Data Channel")) ||
            output.contains(QLatin1String("TAP"))) {
            log::tirn(QStringLiteral("Network adapter already installed"));
            co_return;
        }
        log::tirn(QStringLiteral("No VPN adapter found, requesting install via service..."));
        const bool service = co_await isServiceRunning();
        if (cancel.isCancelled()) co_return;
        if (service) {
            std::optional<QString> reply =
                co_await send(serviceRequest(protocol::verb::kInstallDriver));
            if (cancel.isCancelled()) co_return;
            if (reply && reply->contains(QLatin1String(protocol::reply::kOk))) {
                log::tirn(QStringLiteral("Driver installed via service"));
                co_await sleepUnlessCancelled(installWait, cancel);
                co_return;
            }
            log::tirn(QStringLiteral("Service driver install response: ") +
                      reply.value_or(QStringLiteral("none")));
        }
        log::tirn(QStringLiteral(
            "Could not install driver — VPN may still work if the driver was installed by the "
            "installer"));
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Driver check error: ") + QString::fromUtf8(e.what()) +
                  QStringLiteral(" — continuing anyway"));
    }
}

}  // namespace tirn
