/*
 * Runs the whole application for the shell's QML tests and brings it back to a known state between
 * them. setUp() has to succeed before anything else is called: it starts the backend, builds
 * AppMain on the scripted tunnel and waits for its start-up. Calls that talk to the backend block
 * in QCoro::waitFor, which keeps the event loop running, so their effect is there when they
 * return. There are two separate times: clock_ drives the controller and the tunnel, shellNow_ the
 * shell, and moving one leaves the other where it was.
 */
#include "shell_harness.h"

#include "service/support/wait_until.h"

#include <QJsonDocument>

#include <qcoro/qcorotask.h>

#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "controller/skip_pin_window.h"
#include "data/api/api_client.h"
#include "service/notification_inbox.h"
#include "utils/link_opener.h"
#include "view/shell/app_shell.h"

namespace tirn::test {

ShellHarness::ShellHarness(QObject* parent) : QObject(parent) {}

ShellHarness::~ShellHarness() {
    // The callbacks given to the application use publicIp_, raised_, shellNow_ and opened_, which
    // are declared after app_ and would be destroyed before it. Ending the application here keeps
    // them valid to its last call.
    app_.reset();
}

bool ShellHarness::setUp() {
    qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
    backend_ = std::make_unique<DevBackendProcess>(dir_.filePath("backend"));
    if (!backend_->start()) return false;
    qputenv("TIRNVPN_API_BASE", backend_->base().toUtf8());
    qputenv("TIRNVPN_CA_FILE", backend_->ca().toUtf8());
    clock_ = std::make_unique<ManualClock>();
    tunnel_ = std::make_unique<ScriptedTunnel>(*clock_);
    auto sink = std::make_unique<RecordingSink>();
    // The pointer is taken before ownership moves into the options, and clickNotification() uses
    // it later; it is valid only as long as the application keeps the sink.
    sink_ = sink.get();
    AppMain::Options options;
    options.tunnel = tunnel_.get();
    options.clock = clock_.get();
    options.notificationSink = std::move(sink);
    // Reads publicIp_ at each lookup, so setPublicIp() affects the lookups that follow it.
    options.publicIpLookup = [this]() -> QCoro::Task<QString> { co_return publicIp_; };
    options.raiseWindow = [this] { ++raised_; };
    app_ = std::make_unique<AppMain>(dir_.filePath("documents"), std::move(options));
    app_->shell().setClock([this] { return shellNow_; });
    app_->links().setLauncher([this](const QUrl& url) {
        opened_ << url.toString();
        return true;
    });
    QCoro::waitFor(app_->start());
    return true;
}

void ShellHarness::reset() {
    // Let a start the previous test left in flight run its course first, so
    // the stop below also ends a tunnel that came up only now.
    clock_->advance(std::chrono::minutes(2));
    // With no stage published yet, or already disconnected, there is nothing to stop.
    if (tunnel_->stage() && tunnel_->stage() != VpnStage::disconnected)
        QCoro::waitFor(app_->home().tunnel().stopVpn(false));
    // Time stands still unless moved by hand, so whatever the stop left on a timer needs this
    // second push. The wait after it is in real time, for at most ten seconds.
    clock_->advance(std::chrono::minutes(2));
    wait_until([this] { return app_->home().vpnState() == QLatin1String("disconnected"); },
               std::chrono::seconds(10));
    tunnel_->chooser = [](const VpnConfig&, bool isSwitch) {
        return isSwitch ? scripts::switches() : scripts::connects();
    };
    // Cleared after the stop, so calls made by the stop do not appear in the next test's list.
    tunnel_->calls.clear();
    app_->preferences().signOut();
    for (const char* key : {"is_pin_set", "is_pin_enabled", "selected_server", "rotating_vpn"})
        app_->preferences().remove(QString::fromLatin1(key));
    app_->preferences().set(pref::vpn_data_consent_given, true);
    app_->shell().setMainShellMounted(false);
    // No lock, absence or unlock grace carried over from the test before.
    app_->shell().applicationStateChanged(Qt::ApplicationActive);
    app_->shell().pinLockClosed();
    app_->home().accountSecurity()->skipPin()->closeNow();
    // The shell's clock moves on by a minute and is not set back to its first value, so moments
    // the shell noted in the last test stay in the past.
    shellNow_ += 60'000;
    // Takes and drops a request to open the notifications that a click in the last test may have
    // left.
    app_->shell().consumePendingNotificationsOpen();
    raised_ = 0;
    opened_.clear();
}

bool ShellHarness::signIn() {
    username_ = QStringLiteral("shell_%1").arg(++accounts_);
    const ResponseModel reply = QCoro::waitFor(app_->auth().registration(
        "", "", "secret-pw-1", std::nullopt, "Shell", "", std::nullopt, username_));
    if (!reply.isSuccess) return false;
    QCoro::waitFor(app_->home().fetchServers());
    // An empty server list counts as a failed sign-in, since the views under test need servers.
    return !app_->home().servers().isEmpty();
}

void ShellHarness::setPref(const QString& key, const QVariant& value) {
    // A null or undefined from QML removes the key, so a test can return to "not stored".
    if (!value.isValid() || value.isNull())
        app_->preferences().remove(key);
    else
        app_->preferences().write(key, QJsonValue::fromVariant(value));
}

QVariant ShellHarness::pref(const QString& key) const {
    return app_->preferences().read(key).toVariant();
}

void ShellHarness::setScript(const QString& kind) {
    // Any other name, "connects" included, gives the connecting script. The choice applies to
    // starts only: after "denied" a start is denied, but a switch still follows switches().
    Script script = kind == u"never"    ? scripts::never()
                    : kind == u"denied" ? scripts::denied()
                                        : scripts::connects();
    tunnel_->chooser = [script](const VpnConfig&, bool isSwitch) {
        return isSwitch ? scripts::switches() : script;
    };
}

void ShellHarness::publish(const QString& stage) {
    if (const std::optional<VpnStage> s = stage::fromName(stage)) tunnel_->publish(*s);
}

void ShellHarness::advance(int ms) {
    clock_->advance(std::chrono::milliseconds(ms));
}

void ShellHarness::setApplicationActive(bool active) {
    app_->shell().applicationStateChanged(active ? Qt::ApplicationActive : Qt::ApplicationInactive);
}

bool ShellHarness::lockDue() const {
    return app_->shell().lockDue();
}

void ShellHarness::clickNotification() {
    sink_->click(QStringLiteral("{\"notification_id\":\"1\"}"));
}

bool ShellHarness::setPin(const QString& pin) {
    // The backend comes first; if it refuses the PIN, neither flag is stored and the lock stays as
    // it was.
    if (!QCoro::waitFor(app_->home().accountSecurity()->pinSet(pin))) return false;
    app_->preferences().set(pref::is_pin_set, true);
    app_->preferences().set(pref::is_pin_enabled, true);
    return true;
}

bool ShellHarness::addMessages(int count) {
    for (int i = 0; i < count; ++i) {
        const ApiResponse r = QCoro::waitFor(app_->api().postData(
            "api/_test/notifications", {{"username", username_},
                                        {"title", QStringLiteral("Message %1").arg(i)},
                                        {"body", QStringLiteral("Body")}}));
        // Stops at the first refusal, and the messages already posted stay on the backend. They go
        // to the account of the last signIn(), which therefore has to come first.
        if (r.statusCode != 200) return false;
    }
    QCoro::waitFor(app_->inbox().fetch());
    return true;
}

}  // namespace tirn::test
