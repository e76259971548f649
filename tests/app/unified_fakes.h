// Stand-ins for what the unified engine drives: three engines, the kill
// switch's operations, the OpenVPN engine's guards and the switch block's
// timer. Everything they are asked lands in one journal, so a test reads
// the whole order of what the unified engine did, across engines.
#pragma once

#include <QStringList>
#include <QTimer>
#include <memory>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include "service/unified_vpn_engine.h"

namespace tirn::test {

using Journal = std::shared_ptr<QStringList>;

// A tunnel engine whose start publishes the stages it is given and whose
// stop leaves a clean-up running in the background (as the OpenVPN and
// IKEv2 engines' UNBLOCK_IPV6_OUT does) until idle() has seen it end.
class FakeEngine : public VpnEngine {
    Q_OBJECT
  public:
    FakeEngine(QString name, Journal journal) : name_(std::move(name)), journal_(journal) {}

    QList<VpnStage> startStages{VpnStage::prepare, VpnStage::connecting};
    StartResult startResult = StartResult::accepted;
    // The WireGuard engine holds the kill switch itself on a stop that keeps it.
    bool holdsKillSwitch = false;

    QCoro::Task<> initialize() override {
        note("initialize");
        co_return;
    }
    QCoro::Task<StartResult> startVpn(VpnConfig config, StartOptions options) override {
        note(QStringLiteral("start %1 ks=%2").arg(config.serverAddress).arg(options.killSwitch));
        for (VpnStage s : startStages)
            publish(s);
        co_return startResult;
    }
    QCoro::Task<> stopVpn(StopOptions options) override {
        note(QStringLiteral("stop keep=%1").arg(options.keepKillSwitch));
        publish(options.keepKillSwitch && holdsKillSwitch ? VpnStage::killSwitchActive
                                                          : VpnStage::disconnected);
        cleaning_ = true;
        QTimer::singleShot(20, this, [this] {
            note("clean-up done");
            cleaning_ = false;
            emit cleanedUp();
        });
        co_return;
    }
    QCoro::Task<> idle() override {
        if (cleaning_) co_await qCoro(this, &FakeEngine::cleanedUp);
    }
    void publish(VpnStage s) { updateStage(s, log::vpn); }

  signals:
    void cleanedUp();

  private:
    void note(const QString& what) { *journal_ << name_ + ' ' + what; }
    QString name_;
    Journal journal_;
    bool cleaning_ = false;
};

// The kill switch's operations, answered at once.
struct FakeKillSwitch {
    Journal journal;
    bool blocking = false;
    bool enableWorks = true;
    QString allowReply = QStringLiteral("OK");
    QStringList tunnelIps{QStringLiteral("10.9.0.2")};

    unified::KillSwitchOps ops(std::shared_ptr<FakeKillSwitch> self) {
        return unified::KillSwitchOps{
            [self]() -> QCoro::Task<bool> {
                *self->journal << "ks enable";
                co_return self->enableWorks;
            },
            [self]() -> QCoro::Task<bool> {
                *self->journal << "ks disable";
                co_return true;
            },
            [self](bool on) -> QCoro::Task<> {
                *self->journal << QStringLiteral("ks update %1").arg(on);
                co_return;
            },
            [self] { return self->blocking; },
            [self](QStringList servers,
                   QStringList tunnels) -> QCoro::Task<std::optional<QString>> {
                *self->journal << "ks allow " + servers.join(',') + '|' + tunnels.join(',');
                co_return QString(self->allowReply);  // a copy: QCoro moves from an lvalue
            },
            [self]() -> QCoro::Task<QStringList> {
                *self->journal << "ks tunnels";
                co_return QStringList(self->tunnelIps);
            },
        };
    }
};

// The switch block's timer, fired by the test.
struct FakeTimers {
    struct Timer : unified::OneShotTimer {
        std::chrono::milliseconds limit{0};
        std::function<void()> fire;
        bool active = false;
        void start(std::chrono::milliseconds l, std::function<void()> f) override {
            limit = l;
            fire = std::move(f);
            active = true;
        }
        void stop() override { active = false; }
    };
    Timer* last = nullptr;

    unified::TimerFactory factory(std::shared_ptr<FakeTimers> self) {
        return [self]() -> std::unique_ptr<unified::OneShotTimer> {
            auto timer = std::make_unique<Timer>();
            self->last = timer.get();
            return timer;
        };
    }
    // What the limit running out does; false when no timer is running.
    bool fire() {
        if (!last || !last->active) return false;
        last->active = false;
        last->fire();
        return true;
    }
};

}  // namespace tirn::test
