// The one object through which the controller and the screens drive
// tunnels: it keeps which engine is active (stored as "win_active_protocol"
// so the next run talks to the same one), stops the old engine when the
// protocol changes, merges the engines' stage and traffic streams, and adds
// the protections around a connection that do not depend on the protocol:
// the kill switch armed once the tunnel is up, its allow-list of VPN servers
// and tunnel addresses, a temporary block while one server replaces another
// with the kill switch off, and the DNS leak lock that follows the
// "connected" stage.
//
// The kill switch is the WireGuard engine's (one implementation for every
// protocol); the DNS lock request and the start-up clean-up of stale guards
// are the OpenVPN engine's. Both reach this class through small seams, so
// tests put fakes in their place.
//
// Starts, switches, stops and kill-switch changes run one after another on
// the engine's queue. A stop cancels every start queued before it: a start
// still getting ready ends at its next await, and one already handed to an
// engine is cancelled by that engine's own stop. When the protocol changes
// the old engine's clean-up has ended before the new engine starts, so the
// IPv6 block the OpenVPN and IKEv2 engines share is never lifted under the
// new connection.
#pragma once

#include <QMetaObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "service/tunnel_facade.h"
#include "service/unified_vpn_engine_addresses.h"
#include "utils/cancellation.h"
#include "utils/job_queue.h"
#include "utils/task_scope.h"

namespace tirn {

class PreferenceStore;
class WindowsVpnEngine;
class WindowsWireguardEngine;

namespace unified {

// The firewall kill switch's operations (the WireGuard engine's).
struct KillSwitchOps {
    std::function<QCoro::Task<bool>()> enable;
    std::function<QCoro::Task<bool>()> disable;
    std::function<QCoro::Task<>(bool on)> update;
    std::function<bool()> isBlocking;
    // The service's reply, or none.
    std::function<QCoro::Task<std::optional<QString>>(QStringList servers, QStringList tunnels)>
        allowServers;
    std::function<QCoro::Task<QStringList>()> tunnelLocalIps;

    static KillSwitchOps of(WindowsWireguardEngine& engine);
};

// The OpenVPN engine's guards that serve every protocol.
struct GuardOps {
    // DNS_LOCK[|ports] or DNS_UNLOCK; the service's reply, or none.
    std::function<QCoro::Task<std::optional<QString>>(bool on, QString ports)> setDnsLock;
    std::function<QCoro::Task<>()> cleanupStaleGuards;

    static GuardOps of(WindowsVpnEngine& engine);
};

// The switch block's time limit.
class OneShotTimer {
  public:
    virtual ~OneShotTimer() = default;
    // Replaces any earlier start.
    virtual void start(std::chrono::milliseconds limit, std::function<void()> fire) = 0;
    virtual void stop() = 0;
};
using TimerFactory = std::function<std::unique_ptr<OneShotTimer>()>;
TimerFactory qtTimers();

struct Timings {
    std::chrono::milliseconds lookupLimit = kLookupLimit;
    std::chrono::milliseconds switchBlockLimit{60000};
};

}  // namespace unified

class UnifiedVpnEngine : public TunnelFacade {
    Q_OBJECT
  public:
    struct Parts {
        VpnEngine* openVpn = nullptr;
        VpnEngine* ikev2 = nullptr;
        VpnEngine* wireguard = nullptr;
        unified::KillSwitchOps killSwitch;
        unified::GuardOps guards;
        // Defaults: the system resolver and Qt timers.
        unified::HostLookup lookup;
        unified::TimerFactory timers;
        unified::Timings timings;
    };

    // The engines and `store` outlive this object.
    UnifiedVpnEngine(PreferenceStore& store, Parts parts, QObject* parent = nullptr);
    ~UnifiedVpnEngine() override;

    QCoro::Task<> initialize() override;
    QCoro::Task<StartResult> startVpn(VpnConfig config, bool killSwitch) override;
    QCoro::Task<StartResult> switchServer(VpnConfig config, bool killSwitch) override;
    QCoro::Task<> stopVpn(bool keepKillSwitch) override;
    QCoro::Task<> idle() override;

    std::optional<VpnStage> stage() const override;
    VpnProtocol activeProtocol() const override { return active_; }
    bool isKillSwitchBlocking() const override;
    QCoro::Task<> updateKillSwitch(bool on) override;
    QList<VpnProtocol> supportedProtocols() const override;

    // A switch block is holding traffic while a new server comes up.
    bool switchBlockEngaged() const { return static_cast<bool>(switchBlockWatch_); }
    // The VPN port list handed to the DNS lock (of the last start).
    QString vpnPorts() const { return ports_; }
    QStringList lastServerIps() const { return lastServerIps_; }

  private:
    struct StartRequest {
        CancelToken cancel;
        std::optional<QCoro::Task<StartResult>> handedOver;  // the engine's start
    };

    VpnEngine& engine(VpnProtocol protocol) const;
    static VpnProtocol readActive(const PreferenceStore& store);
    void setActive(VpnProtocol protocol);
    bool killSwitchPreference() const;

    // The merged stream.
    void forward(VpnProtocol from, VpnStage s);
    void publish(VpnStage s);
    void publishOwn(VpnStage s);
    void applyDnsLock(bool on);

    QCoro::Task<StartResult> start(VpnConfig config, bool killSwitch, bool switching);
    QCoro::Task<> startJob(VpnConfig config, bool killSwitch, bool switching,
                           std::shared_ptr<StartRequest> request, CancelToken alive);
    QCoro::Task<> stopJob(bool keepKillSwitch, CancelToken alive);
    QCoro::Task<> updateKillSwitchJob(bool on, CancelToken alive);

    void armKillSwitchWhenConnected(VpnProtocol protocol, bool killSwitch);
    void cancelArm();

    QCoro::Task<> engageSwitchBlock(VpnConfig config, CancelToken cancel);
    void releaseSwitchBlock(const QString& reason);
    void forgetSwitchBlock();

    PreferenceStore& store_;
    Parts parts_;
    VpnProtocol active_;
    // A stage this object published itself over the active engine's
    // ("kill_switch_active" after a stop that keeps the kill switch, and the
    // "disconnected" that ends it); cleared by the engine's next stage.
    std::optional<VpnStage> own_;
    std::optional<VpnStage> merged_;

    QStringList lastServerIps_;
    QString ports_;
    std::optional<bool> dnsLock_;  // the state last requested

    JobQueue queue_{log::vpn};
    JobQueue dnsLockChain_{log::dns};
    TaskScope background_{log::vpn};
    // Cancelled by a stop: every start queued before it.
    std::unique_ptr<CancelSource> starts_;
    std::shared_ptr<StartRequest> latestStart_;

    QMetaObject::Connection armWatch_;
    QMetaObject::Connection switchBlockWatch_;
    std::unique_ptr<unified::OneShotTimer> switchBlockTimer_;
};

}  // namespace tirn
