// The IKEv2 engine: Windows' own IKEv2 client on the VPN profile
// "TirnVPN_IKEv2". The engine makes the profile (once per server), trusts the
// server's certification authority when it is the pinned one, stores the
// credentials through the dial-up helper, blocks outbound IPv6 while a
// connection is made and used, dials and hangs up through the helper
// VpnHelper.exe beside the program, sets the tunnel's DNS servers after
// connecting, and publishes stages and traffic samples.
//
// Passwords never reach a command line: the helper reads them from its
// standard input. Nothing is compiled at run time: without the helper the
// start is "denied".
//
// Operations run one after another on the engine's queue: a start, a stop,
// the stop after the connection dropped. A stop cancels the start it
// follows; the start checks its token after every await and ends without
// sending anything more, so the stop's UNBLOCK_IPV6_OUT is always the last
// word on the IPv6 block. The configuration's parsing lives in
// ikev2_config, the CA pinning and installation in ikev2_ca_trust.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/network_interfaces.h"
#include "service/ikev2_ca_trust.h"
#include "service/ikev2_config.h"
#include "service/vpn_engine.h"
#include "utils/cancellation.h"
#include "utils/job_queue.h"
#include "utils/task_scope.h"

namespace tirn {

// Every wait of the engine, in one record: tests and benchmarks shorten them.
struct Ikev2EngineTimings {
    // The dial-up helper's calls.
    std::chrono::milliseconds helperConnectLimit{55000};
    std::chrono::milliseconds helperStatusLimit{5000};
    std::chrono::milliseconds helperDisconnectLimit{10000};
    std::chrono::milliseconds credentialsLimit{5000};
    std::chrono::milliseconds rasdialLimit{10000};
    // Tools.
    std::chrono::milliseconds profileLimit{20000};
    std::chrono::milliseconds ikeServiceQueryLimit{5000};
    std::chrono::milliseconds ikeServiceStartLimit{10000};
    std::chrono::milliseconds ikeRestartLimit{15000};
    std::chrono::milliseconds trafficLimit{5000};
    ikev2::CaTrustTimings caTrust;
    // Monitors.
    std::chrono::milliseconds statusInterval{1000};
    std::chrono::milliseconds trafficInterval{2000};
    std::chrono::milliseconds monitorInterval{5000};
    // Fixed: after the IKE services restart, and before the DNS servers are
    // set once connected.
    std::chrono::milliseconds ikeRestartPause{2000};
    std::chrono::milliseconds postConnectPause{2000};
};

class WindowsIkev2Engine : public VpnEngine {
    Q_OBJECT
  public:
    // BLOCK_IPV6_OUT (true) or UNBLOCK_IPV6_OUT (false); the service's reply
    // or none.
    using Ipv6BlockFn = std::function<QCoro::Task<std::optional<QString>>(bool)>;
    // The tunnel's byte counters now; none when they cannot be read.
    using CountersFn = std::function<QCoro::Task<std::optional<platform::InterfaceCounters>>()>;

    // What the engine reaches outside itself; every default is the real one.
    struct Links {
        // The OpenVPN engine's setIpv6OutBlocked: the block is shared by the
        // OpenVPN and IKEv2 engines. Default: the process-wide OpenVPN engine.
        Ipv6BlockFn setIpv6OutBlocked;
        // VpnHelper.exe; default: beside the running program
        // (folders::programFolder()).
        QString helperPath;
        // Default: Get-NetAdapterStatistics of the profile's adapter on
        // Windows, the counters of the IPsec interface "ipsec0" on Linux.
        CountersFn counters;
        // The CA's pinned fingerprint and the root-certificate download.
        // Default: the setting and an https GET.
        ikev2::CaTrustLinks caTrust;
    };

    explicit WindowsIkev2Engine(Links links = {}, QObject* parent = nullptr);
    ~WindowsIkev2Engine() override;

    QCoro::Task<> initialize() override;
    // The kill switch is the unified engine's: `options` changes nothing here.
    QCoro::Task<StartResult> startVpn(VpnConfig config, StartOptions options = {}) override;
    // The kill switch is the unified engine's: `options` changes nothing here.
    QCoro::Task<> stopVpn(StopOptions options = {}) override;
    QCoro::Task<> idle() override;

    void setTimings(const Ikev2EngineTimings& timings);

    QString helperPath() const { return shared_->helperPath; }
    // The server the profile was last made for in this run; empty when none.
    QString profileServer() const { return shared_->profileServer; }
    bool monitoring() const { return monitor_.isActive(); }
    // Traffic samples are published (only while connected).
    bool sampling() const { return statusTimer_.isActive(); }
    // Background work (the post-connect DNS hardening) still running.
    int backgroundTasks() const { return background_.size(); }

  private:
    // What the coroutines share with the engine; they hold it, not the
    // engine, across their waits.
    struct Shared {
        Ipv6BlockFn setIpv6OutBlocked;
        QString helperPath;
        CountersFn counters;
        ikev2::CaTrust caTrust;
        Ikev2EngineTimings timings;
        QString profileServer;
        // SHA-256 of the server, user and password last stored (never the
        // password itself).
        QByteArray storedCredentials;
        bool setupDone = false;
        bool ikeRestartNeeded = false;
        // The received and sent counters, as decimal texts ("0" when idle).
        QString bytesIn = QStringLiteral("0");
        QString bytesOut = QStringLiteral("0");
    };
    struct StartRequest {
        CancelSource cancel;
        bool ended = false;
        StartResult result = StartResult::cancelled;
    };
    enum class Outcome { connected, failed, cancelled };

    void updateStage(VpnStage s) { VpnEngine::updateStage(s, log::ikev2); }
    VpnStage currentStage() const { return stage().value_or(VpnStage::disconnected); }

    // Jobs of the queue.
    QCoro::Task<> initializeJob(CancelToken alive);
    QCoro::Task<> runStart(VpnConfig config, std::shared_ptr<StartRequest> request,
                           CancelToken alive);
    QCoro::Task<Outcome> startSteps(VpnConfig config, CancelToken cancel);
    QCoro::Task<> stopJob(CancelToken alive);
    QCoro::Task<> droppedJob(CancelToken alive);

    // Steps.
    QCoro::Task<> stopTunnel(CancelToken cancel);
    static QCoro::Task<> ensureSetup(std::shared_ptr<Shared> s, ikev2::Ikev2Config config,
                                     CancelToken cancel);
    static QCoro::Task<bool> createProfile(std::shared_ptr<Shared> s, QString server,
                                           CancelToken cancel);
    static QCoro::Task<bool> storeCredentials(std::shared_ptr<Shared> s, QString server,
                                              QString user, QString password);
    static QCoro::Task<> postConnectHardening(std::shared_ptr<Shared> s, QStringList dns,
                                              CancelToken cancel);
    static QCoro::Task<> readTraffic(QPointer<WindowsIkev2Engine> engine,
                                     std::shared_ptr<Shared> s);
    static QCoro::Task<> checkConnection(QPointer<WindowsIkev2Engine> engine,
                                         std::shared_ptr<Shared> s);

    void startMonitors();
    void stopMonitors();
    void publishStatus();

    std::shared_ptr<Shared> shared_;
    JobQueue queue_{log::ikev2};
    TaskScope background_{log::ikev2};
    std::shared_ptr<StartRequest> start_;  // the start accepted last
    std::optional<QDateTime> connectedSince_;
    QTimer statusTimer_;
    QTimer trafficTimer_;
    QTimer monitor_;
    bool trafficReading_ = false;
    bool monitorChecking_ = false;
};

}  // namespace tirn
