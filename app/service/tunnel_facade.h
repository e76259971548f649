// The one object through which the controller and the screens drive
// tunnels, whatever the protocol. `UnifiedVpnEngine` is the real one; tests
// of the controller put a scripted one in its place.
//
// Its stage and traffic streams merge the engines': only the active
// protocol's events get through, so a late stage from an engine that was
// switched away from never reaches the screens.
#pragma once

#include <QList>
#include <QObject>
#include <optional>

#include <qcoro/qcorotask.h>

#include "model/vpn_config.h"
#include "model/vpn_protocol.h"
#include "model/vpn_stage.h"
#include "model/vpn_status.h"
#include "service/vpn_engine.h"

namespace tirn {

class TunnelFacade : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Once at start-up: restores what the last run's engine left behind.
    virtual QCoro::Task<> initialize() = 0;
    // Stops the previously active engine when the protocol changes, then
    // starts the configuration's. Returns when the start was handed over
    // (see VpnEngine::startVpn); progress arrives as stages.
    virtual QCoro::Task<StartResult> startVpn(VpnConfig config, bool killSwitch) = 0;
    // Replaces a running tunnel by another without a leak in between.
    virtual QCoro::Task<StartResult> switchServer(VpnConfig config, bool killSwitch) = 0;
    virtual QCoro::Task<> stopVpn(bool keepKillSwitch) = 0;
    // Ends once nothing this object or its engines started is still running.
    virtual QCoro::Task<> idle() = 0;

    // The active engine's stage; none before its first.
    virtual std::optional<VpnStage> stage() const = 0;
    bool isConnected() const { return stage() == VpnStage::connected; }
    virtual VpnProtocol activeProtocol() const = 0;
    virtual bool isKillSwitchBlocking() const = 0;
    // The user changed the kill-switch preference. Turned off while the
    // block is what stands ("kill_switch_active"), the tunnel reads
    // "disconnected" from then on.
    virtual QCoro::Task<> updateKillSwitch(bool on) = 0;
    virtual QList<VpnProtocol> supportedProtocols() const = 0;

  signals:
    // The merged streams (vpnStageSnapshot / the status stream).
    void stageChanged(tirn::VpnStage stage);
    void statusChanged(const tirn::VpnStatus& status);
};

}  // namespace tirn
