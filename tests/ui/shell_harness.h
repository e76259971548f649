// What the shell's Qt Quick tests drive besides the views: the application's
// start-up (AppMain) over the real dev backend, with a scripted tunnel on a
// clock the test moves by hand, a recording desktop-notification sink, and
// the stored state each case starts from. Exposed to QML as `harness`.
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <QVariant>
#include <memory>

#include "../app/dev_backend_process.h"
#include "../app/scripted_tunnel.h"
#include "main.h"
#include "platform/desktop_notification_sink.h"

namespace tirn::test {

// Shows nothing; a test "clicks" a notification through it.
class RecordingSink : public DesktopNotificationSink {
    Q_OBJECT
  public:
    using DesktopNotificationSink::DesktopNotificationSink;
    QCoro::Task<SinkStatus> init(Identity) override { co_return SinkStatus{}; }
    QCoro::Task<SinkStatus> show(quint32, QString, QString, QString) override {
        co_return SinkStatus{};
    }
    void click(const QString& payload) { emit activated(payload); }
};

class ShellHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList calls READ calls)
    Q_PROPERTY(int raised READ raised)
    Q_PROPERTY(QStringList openedLinks READ openedLinks)
  public:
    explicit ShellHarness(QObject* parent = nullptr);
    ~ShellHarness() override;

    bool setUp();
    AppMain& app() { return *app_; }

    // Back to a signed-out user with no tunnel and nothing stored.
    Q_INVOKABLE void reset();
    // A new account signed in (its token stored), and the server list loaded.
    Q_INVOKABLE bool signIn();
    Q_INVOKABLE void setPref(const QString& key, const QVariant& value);
    // Sets a PIN on the signed-in account through the backend, so a user
    // refresh keeps it, and turns the lock on.
    Q_INVOKABLE bool setPin(const QString& pin);
    Q_INVOKABLE QVariant pref(const QString& key) const;
    // Links the link opener handed to the system (none is really opened).
    QStringList openedLinks() const { return opened_; }

    // The tunnel: the script of the next starts and switches ("connects",
    // "never", "denied"), an engine stage from outside any script, and the
    // controller's clock.
    Q_INVOKABLE void setScript(const QString& kind);
    Q_INVOKABLE void publish(const QString& stage);
    Q_INVOKABLE void advance(int ms);
    QStringList calls() const { return tunnel_->calls; }
    Q_INVOKABLE void clearCalls() { tunnel_->calls.clear(); }
    Q_INVOKABLE void setPublicIp(const QString& ip) { publicIp_ = ip; }

    // The shell's lifecycle on the shell's own clock (milliseconds).
    Q_INVOKABLE void setApplicationActive(bool active);
    Q_INVOKABLE void moveShellClock(int ms) { shellNow_ += ms; }
    Q_INVOKABLE bool lockDue() const;

    // A click on a desktop notification.
    Q_INVOKABLE void clickNotification();
    // Messages for the badge: `count` new unread ones in the inbox.
    Q_INVOKABLE bool addMessages(int count);
    int raised() const { return raised_; }

  private:
    QTemporaryDir dir_;
    std::unique_ptr<DevBackendProcess> backend_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<ScriptedTunnel> tunnel_;
    RecordingSink* sink_ = nullptr;
    std::unique_ptr<AppMain> app_;
    QString username_;
    int accounts_ = 0;
    QString publicIp_ = QStringLiteral("203.0.113.7");
    qint64 shellNow_ = 1'700'000'000'000;
    int raised_ = 0;
    QStringList opened_;
};

}  // namespace tirn::test
