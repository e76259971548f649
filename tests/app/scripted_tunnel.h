// A TunnelFacade that plays scripted stages on the controller's ManualClock:
// each start or switch looks up the script for its configuration (stage
// and the time after the call it comes at), so a test decides per row how
// long a protocol takes, whether it connects, is denied or never gets
// there. Every call is recorded as one line ("start wireguard 101 ks=0",
// "switch openvpn 201 ks=1", "stop keep=1", "killswitch 1").
#pragma once

#include <QStringList>
#include <functional>
#include <vector>

#include "controller/controller_clock.h"
#include "service/tunnel_facade.h"

namespace tirn::test {

struct ScriptStep {
    std::chrono::milliseconds at;
    VpnStage stage;
};
using Script = QList<ScriptStep>;

namespace scripts {
using namespace std::chrono_literals;
inline Script connects(std::chrono::milliseconds after = 1500ms) {
    return {{0ms, VpnStage::prepare}, {100ms, VpnStage::connecting}, {after, VpnStage::connected}};
}
// A switch: the old tunnel drops, the new one comes up.
inline Script switches(std::chrono::milliseconds after = 1500ms) {
    return {{50ms, VpnStage::connecting}, {after, VpnStage::connected}};
}
inline Script never() {
    return {{0ms, VpnStage::prepare}, {100ms, VpnStage::connecting}};
}
inline Script denied(std::chrono::milliseconds after = 2000ms) {
    return {{0ms, VpnStage::prepare}, {100ms, VpnStage::connecting}, {after, VpnStage::denied}};
}
}  // namespace scripts

class ScriptedTunnel : public TunnelFacade {
  public:
    // Chooses the script of a start (`isSwitch` false) or a switch.
    using Chooser = std::function<Script(const VpnConfig& config, bool isSwitch)>;

    explicit ScriptedTunnel(ControllerClock& clock) : clock_(clock) {
        chooser = [](const VpnConfig&, bool isSwitch) {
            return isSwitch ? scripts::switches() : scripts::connects();
        };
    }

    Chooser chooser;
    QList<VpnProtocol> supported{VpnProtocol::wireguard, VpnProtocol::openVpn, VpnProtocol::ikev2};
    bool connectedAtStart = false;
    bool blockingAtStart = false;
    QStringList calls;
    QList<VpnConfig> configs;  // of every start and switch, in order

    QCoro::Task<> initialize() override {
        if (connectedAtStart) publish(VpnStage::connected);
        blocking_ = blockingAtStart;
        co_return;
    }
    QCoro::Task<StartResult> startVpn(VpnConfig config, bool killSwitch) override {
        play(QStringLiteral("start"), config, killSwitch, false);
        co_return StartResult::accepted;
    }
    QCoro::Task<StartResult> switchServer(VpnConfig config, bool killSwitch) override {
        play(QStringLiteral("switch"), config, killSwitch, true);
        co_return StartResult::accepted;
    }
    QCoro::Task<> stopVpn(bool keepKillSwitch) override {
        calls << QStringLiteral("stop keep=%1").arg(keepKillSwitch ? 1 : 0);
        pending_.clear();
        blocking_ = keepKillSwitch;
        publish(keepKillSwitch ? VpnStage::killSwitchActive : VpnStage::disconnected);
        co_return;
    }
    QCoro::Task<> idle() override { co_return; }
    std::optional<VpnStage> stage() const override { return stage_; }
    VpnProtocol activeProtocol() const override { return active_; }
    bool isKillSwitchBlocking() const override { return blocking_; }
    QCoro::Task<> updateKillSwitch(bool on) override {
        calls << QStringLiteral("killswitch %1").arg(on ? 1 : 0);
        if (!on && stage_ == VpnStage::killSwitchActive) publish(VpnStage::disconnected);
        co_return;
    }
    QList<VpnProtocol> supportedProtocols() const override { return supported; }

    // An engine stage from outside any script (a tunnel that drops).
    void publish(VpnStage s) {
        stage_ = s;
        emit stageChanged(s);
    }
    QStringList callsStartingWith(const QString& prefix) const {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(prefix)) out << c;
        return out;
    }

  private:
    void play(const QString& verb, const VpnConfig& config, bool killSwitch, bool isSwitch) {
        calls << QStringLiteral("%1 %2 %3 ks=%4")
                     .arg(verb, VpnProtocolLabel::key(config.protocol), config.serverAddress)
                     .arg(killSwitch ? 1 : 0);
        configs << config;
        active_ = config.protocol;
        pending_.clear();
        for (const ScriptStep& step : chooser(config, isSwitch))
            pending_.push_back(clock_.after(step.at, this, [this, s = step.stage] { publish(s); }));
    }

    ControllerClock& clock_;
    std::vector<AlarmHandle> pending_;
    std::optional<VpnStage> stage_;
    VpnProtocol active_ = VpnProtocol::openVpn;
    bool blocking_ = false;
};

}  // namespace tirn::test
