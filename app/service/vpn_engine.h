// What every tunnel engine offers the unified engine. Each engine is one
// process-wide QObject; its stage and traffic streams are Qt signals, so a
// listener connected late misses what was published before, as a broadcast
// stream should. No operation lets a failure escape: a failure is logged and,
// during a start, published as the stage "denied".
//
// An engine runs its operations (start, stop, switch, clean-up) one after
// another on one queue. A stop cancels a start that is queued or running: the
// start ends at its next await without sending anything more, and the stop
// runs after it.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "model/vpn_config.h"
#include "model/vpn_stage.h"
#include "model/vpn_status.h"
#include "utils/app_log.h"

namespace tirn {

struct StartOptions {
    // The user's kill-switch preference (the engines that arm the kill
    // switch themselves read it).
    bool killSwitch = false;
};

struct StopOptions {
    // Leave the kill switch blocking after the tunnel is down.
    bool keepKillSwitch = false;
};

// What became of a start request.
enum class StartResult {
    accepted,   // the work was handed to the tunnel program; stages follow
    dropped,    // another start was queued or running: nothing was done
    failed,     // the attempt ended "denied"
    cancelled,  // a stop came first; the start ended without finishing
};

class VpnEngine : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Once at application start: checks the engine's programs and restores
    // what a previous run left behind.
    virtual QCoro::Task<> initialize() = 0;
    // Returns once the work has been handed to the tunnel program (not when
    // connected), or when the request was dropped, failed or cancelled;
    // progress arrives as stages.
    virtual QCoro::Task<StartResult> startVpn(VpnConfig config, StartOptions options = {}) = 0;
    // Cancels any start, tears the tunnel down and publishes "disconnected";
    // the clean-up after it runs in the background (see idle).
    virtual QCoro::Task<> stopVpn(StopOptions options = {}) = 0;
    // Ends once no operation of this engine is queued or running, clean-ups
    // included: nothing this engine started will still reach the service.
    virtual QCoro::Task<> idle() = 0;

    // The remembered stage; none before the engine's first stage.
    std::optional<VpnStage> stage() const { return stage_; }
    // Its text, for the screens and the logs ("" before the first stage).
    QString stageName() const { return stage_ ? stage::name(*stage_) : QString(); }

  signals:
    // Every published stage, in order (the engine's vpnStageSnapshot).
    void stageChanged(tirn::VpnStage stage);
    // One traffic sample per second while connected (vpnStatusSnapshot).
    void statusChanged(const tirn::VpnStatus& status);

  protected:
    // Publishes `s` unless it is already the stage.
    void updateStage(VpnStage s, const AreaLog& log) {
        if (stage_ == s) return;
        stage_ = s;
        log(QStringLiteral("Stage → ") + stage::name(s));
        emit stageChanged(s);
    }
    void setInitialStage(VpnStage s) { stage_ = s; }

  private:
    std::optional<VpnStage> stage_;
};

}  // namespace tirn
