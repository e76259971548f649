// What every tunnel engine offers the unified engine. Each engine is one
// process-wide QObject; its stage and traffic streams are Qt signals, so a
// listener connected late misses what was published before, as a broadcast
// stream should. No operation lets a failure escape: a failure is logged and,
// during a start, published as the stage "denied".
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "model/vpn_config.h"
#include "model/vpn_status.h"
#include "utils/app_log.h"

namespace tirn {

class VpnEngine : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    // Once at application start: checks the engine's programs and restores
    // what a previous run left behind.
    virtual QCoro::Task<> initialize() = 0;
    // Returns once the work has been handed to the tunnel program, not when
    // connected; progress arrives as stages.
    virtual QCoro::Task<> startVpn(VpnConfig config) = 0;
    // Tears the tunnel down, cleans up and publishes "disconnected".
    virtual QCoro::Task<> stopVpn() = 0;

    // The remembered stage; none before the engine's first stage.
    std::optional<QString> stage() const { return stage_; }

  signals:
    // Every published stage, in order (the engine's vpnStageSnapshot).
    void stageChanged(const QString& stage);
    // One traffic sample per second while connected (vpnStatusSnapshot).
    void statusChanged(const tirn::VpnStatus& status);

  protected:
    // Publishes `name` unless it is already the stage.
    void updateStage(const QString& name, const AreaLog& log) {
        if (stage_ == name) return;
        stage_ = name;
        log(QStringLiteral("Stage → ") + name);
        emit stageChanged(name);
    }
    void setInitialStage(const QString& name) { stage_ = name; }

  private:
    std::optional<QString> stage_;
};

}  // namespace tirn
