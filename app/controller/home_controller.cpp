// HomeController: construction, the observable state, the stage intake and
// the state handler, start-up, the protocol choice and the settings it acts
// on.
#include "controller/home_controller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include "controller/home_controller_impl.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "service/apis.h"
#include "service/elevation_tracker.h"
#include "service/ikev2_ca_store.h"
#include "service/tunnel_facade.h"
#include "utils/my_helper.h"

namespace tirn {

using namespace std::chrono_literals;

// --- Servers as the screens see them ----------------------------------------

QString serverIdText(const Server& server) {
    // A numeric id goes through qint64, so the number 42 and the string "42" give the same text
    // and compare equal. Other JSON types give an empty string.
    if (server.id.isDouble()) return QString::number(qint64(server.id.toDouble()));
    if (server.id.isString()) return server.id.toString();
    return QString();
}

// Empty or non-decimal ids give nullopt rather than 0, so they can't be mistaken for a real
// number. Surrounding spaces are accepted.
std::optional<qint64> serverIdNumber(const Server& server) {
    bool ok = false;
    const qint64 id = serverIdText(server).trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

QString countryOf(const Server& server) {
    return server.vpn_country.value_or(QString());
}

namespace {

// Takes the host from the first "remote" line of the profile: "remote somehost 1194" gives
// "somehost". The TCP profile is read only when there is no UDP profile at all, not when the UDP
// one lacks such a line.
std::optional<QString> remoteHost(const Server& server) {
    const QString profile = server.udp_configuration ? *server.udp_configuration
                                                     : server.tcp_configuration.value_or(QString());
    for (QString line : profile.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (!line.startsWith(QLatin1String("remote "))) continue;
        const QStringList parts = line.split(QRegularExpression(QStringLiteral("\\s+")));
        if (parts.size() >= 2) return parts[1];
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// A missing country, name, flag or host is inserted as a null value, so the keys are present for
// each server.
QVariantMap serverViewMap(const Server& server) {
    QVariantMap m;
    m.insert(QStringLiteral("id"), server.id.toVariant());
    m.insert(QStringLiteral("country_id"), server.country_id.toVariant());
    m.insert(QStringLiteral("vpn_country"),
             server.vpn_country ? QVariant(*server.vpn_country) : QVariant());
    m.insert(QStringLiteral("name"), server.name ? QVariant(*server.name) : QVariant());
    m.insert(QStringLiteral("status"), server.status.toVariant());
    std::optional<QString> icon = server.country ? server.country->icon : std::nullopt;
    std::optional<QString> flag = MyHelper::buildIconUrl(icon);
    m.insert(QStringLiteral("flagUrl"), flag ? QVariant(*flag) : QVariant());
    std::optional<QString> host = remoteHost(server);
    m.insert(QStringLiteral("host"), host ? QVariant(*host) : QVariant());
    return m;
}

// --- Construction -------------------------------------------------------------

HomeController::Impl::Impl(HomeController& q_, Deps deps)
    : q(q_),
      api(deps.api),
      store(deps.store),
      tunnel(deps.tunnel),
      clock(deps.clock ? *deps.clock : ControllerClock::system()),
      caStore(deps.caStore),
      elevation(deps.elevation),
      inbox(deps.notifications),
      publicIpLookup(std::move(deps.publicIpLookup)),
      pick(std::move(deps.pick)),
      t(deps.timings) {
    // Without an injected lookup the real API call is used, so later code can call publicIpLookup
    // without testing it.
    if (!publicIpLookup) publicIpLookup = [] { return APIs::getPublicIpAddress(); };
    AccountSecurity::Options options;
    account = std::make_unique<AccountSecurity>(api, store, options);
    consent = std::make_unique<VpnDataConsent>(store);
}

// Wires the two inputs that change state from outside: account changes, and the tunnel's stage
// signal, which goes through intake() so that its holds are applied before the stage reaches
// vpnState_.
HomeController::HomeController(Deps deps, QObject* parent)
    : QObject(parent), d_(std::make_unique<Impl>(*this, std::move(deps))) {
    d_->account->setVpnStateSource([this] { return vpnState(); });
    connect(d_->account.get(), &AccountSecurity::userChanged, this, [this] {
        // A sign-out or the duress PIN's erase took the stored location.
        if (!d_->account->user() && !d_->store.get(pref::selected_server))
            d_->setSelected(std::nullopt, false);
        emit userChanged();
    });
    connect(&d_->tunnel, &TunnelFacade::stageChanged, this,
            [this](VpnStage stage) { d_->intake(stage); });
}

HomeController::~HomeController() {
    // Coroutines holding a token of this source find it cancelled when they resume, and return
    // before using the controller again.
    d_->life.cancel();
}

// An empty stored token counts as signed out, just like a missing one.
bool HomeController::Impl::signedIn() const {
    const pref::OptText token = store.get(pref::bearer_token);
    return token && !token->isEmpty();
}

void HomeController::Impl::message(MessageKind kind, const QString& title, const QString& text) {
    emit q.userMessage(kind, title, text);
}

// --- Start-up and shut-down -----------------------------------------------------

QCoro::Task<> HomeController::onInit() {
    // Set before the first await, so a second call returns at once even while the first is still
    // running.
    if (d_->initialized) co_return;
    d_->initialized = true;
    Impl* d = d_.get();
    const CancelToken alive = d->life.token();
    if (d->signedIn()) {
        // The cached user is loaded first, so the screens have one to show while the refresh runs
        // in the background.
        d->account->loadUserFromCache();
        d->background.spawn([d](CancelToken c) { return d->refreshUserThenServers(c); });
    }
    d->background.spawn([d](CancelToken) { return d->ensureDeviceProtocols(); });
    co_await d->updateVpnState(alive);
    if (alive.isCancelled()) co_return;
    // Still empty here means that nothing so far has delivered an address, so a lookup is started
    // with no delay.
    if (d->q.publicIp_.isEmpty()) d->spawnRefresh(std::chrono::milliseconds(0));
}

// The user is fetched before the servers, one after the other; a cancellation in between skips the
// server request.
QCoro::Task<> HomeController::Impl::refreshUserThenServers(CancelToken alive) {
    co_await account->getUsers();
    if (alive.isCancelled()) co_return;
    co_await loadServers(alive);
}

// The timers go first so they can't start new work, then the background tasks are cancelled and
// waited for. The account is awaited last, after the tasks that may use it have ended.
QCoro::Task<> HomeController::onClose() {
    d_->rotationTimer.reset();
    d_->analyticsRetryTimer.reset();
    d_->durationTick.reset();
    d_->background.cancel();
    co_await d_->background.join();
    co_await d_->account->idle();
}

// Waits for the background work to finish by itself; unlike onClose(), it cancels nothing.
QCoro::Task<> HomeController::idle() {
    co_await d_->background.join();
}

QCoro::Task<> HomeController::Impl::updateVpnState(CancelToken alive) {
    // Read before the engine initializes: an engine that re-attaches to a
    // running tunnel publishes "connected" from inside initialize(), and that
    // stage must find the connection's server and start time already in place.
    const pref::OptInt start = store.get(pref::vpnConnectedStartTime);
    std::optional<Server> stored;
    if (const pref::OptText text = store.get(pref::selected_server); text && !text->isEmpty()) {
        // A stored server that can't be parsed is treated as if none was saved.
        try {
            stored = Server::fromJson(json::parseObject(*text));
        } catch (const std::exception&) {
        }
    }
    if (const pref::OptInt id = store.get(pref::connection_id)) connectionId = *id;
    if (stored) setSelected(*stored, false);
    if (start) setConnectedAt(QDateTime::fromMSecsSinceEpoch(*start, Qt::UTC));
    // While this flag is on, a "connected" stage is taken as a tunnel from an earlier run:
    // intake() keeps the stored start time, and onStateChanged() marks the connection as reported
    // without sending a report.
    attaching = true;
    try {
        co_await tunnel.initialize();
    } catch (...) {
    }
    if (alive.isCancelled()) {
        attaching = false;
        co_return;
    }
    const bool connected = tunnel.isConnected();
    if (!connected) {
        // The start time is dropped in memory only, and not if a connection came up in the
        // meantime.
        if (q.vpnState_ != VpnStage::connected) setConnectedAt(QDateTime());
        // The comparison with the stored server protects a choice made while initialize() was
        // awaited: only the restored selection is cleared.
        if (!store.get(pref::save_last_server) && q.selectedServer_ == stored)
            setSelected(std::nullopt, false);
    } else if (!q.connectedAt_.isValid()) {
        q.connectedTime();
    }
    bool blocking = false;
    // A tunnel that is up can't be blocking, so the question is asked only otherwise. If the query
    // throws, the answer stays "not blocking".
    if (!connected) {
        try {
            blocking = tunnel.isKillSwitchBlocking();
        } catch (...) {
        }
    }
    // Returning here also skips auto-connect below, so a blocked start waits for the user.
    if (blocking) {
        attaching = false;
        setVpnState(VpnStage::killSwitchActive);
        co_return;
    }
    // The state is set while attaching is still on, because onStateChanged() runs inside this call
    // and reads the flag.
    setVpnState(connected ? VpnStage::connected : VpnStage::disconnected);
    attaching = false;
    if (connected) {
        // Sent explicitly because updateDuration() stays silent when the seconds have not changed.
        q.durationChanged();
        updateDuration();
    }
    if (!connected && store.get(pref::auto_connect) && signedIn()) {
        log::vpn(
            QStringLiteral("Auto-connect on launch") +
            (q.selectedServer_ ? QString() : QStringLiteral(" (no saved server — picking one)")));
        q.onTryConnect();
    }
}

// --- Stage intake and the state handler -----------------------------------------

void HomeController::Impl::intake(VpnStage s) {
    const auto suppress = [s](const char* hold) {
        log::vpn(
            QStringLiteral("(%1) suppressing \"%2\"").arg(QLatin1String(hold), stage::name(s)));
    };
    // During a switch, a rotation or a timed hold the old tunnel's teardown and the new one's
    // start-up stay hidden; "connected" is the only stage let through.
    if (q.holdConnectedUi() && s != VpnStage::connected) return suppress("hold-connected");
    // When the kill switch block is being left, the stages of a new connection may pass, while a
    // late "disconnected" or "denied" from the old state may not.
    if (leavingKillSwitch && s != VpnStage::connected && s != VpnStage::connecting &&
        s != VpnStage::prepare && s != VpnStage::authenticating)
        return suppress("leaving KS hold");
    // The block holds the screen only while the user keeps the kill switch
    // on: turned off, the tunnel's "disconnected" is the truth again.
    if (q.vpnState_ == VpnStage::killSwitchActive && !q.isSwitchingServer_ &&
        store.get(pref::kill_switch) &&
        (s == VpnStage::connecting || s == VpnStage::prepare || s == VpnStage::disconnected))
        return suppress("kill-switch hold");

    // Read before the "connected" path below clears the flags; the timer decision needs to know
    // what was going on when the stage came in.
    const bool wasRotating = q.rotationInProgress_;
    const bool wasSwitching = q.isSwitchingServer_;
    const bool wasHeld = q.holdConnectedUi();
    setVpnState(s);

    if (s == VpnStage::disconnected) setConnectedAt(QDateTime());
    if (s != VpnStage::connected) return;
    // From here on the stage is "connected". These lines also run when the state was already
    // "connected" and setVpnState() returned early, so a switch that never left that state still
    // ends.
    setRotationInProgress(false);
    leavingKillSwitch = false;
    // A multi-hop run keeps the switching flag, since reaching one hop does not finish the chain.
    if (!q.multiHopRunning_) setSwitching(false);
    if (attaching) {
        // The tunnel was up before this run: same connection, same timer.
        if (!q.connectedAt_.isValid()) q.connectedTime();
    } else if (!q.connectedAt_.isValid()) {
        q.connectedTime();
    } else if (wasRotating || wasSwitching || wasHeld) {
        // The user sees one continuous connection across a switch, so the start time stays.
        // Without such a hold, a new "connected" restarts it unless rotation is turned on.
        log::vpn(QStringLiteral("Keeping connection timer (switch/rotate/multihop)"));
    } else if (!store.get(pref::rotating_vpn)) {
        q.connectedTime();
    }
    signalVpnConnected();
    if (wasSwitching) signalVpnConnected();
    updateDuration();
}

// The only path from a stage to onStateChanged(). A repeated stage is ignored, so the handler's
// reports and resets run once per real change. The signals go out first, so listeners see the new
// state before the handler acts on it.
void HomeController::Impl::setVpnState(VpnStage s) {
    if (q.vpnState_ == s) return;
    q.vpnState_ = s;
    emit q.vpnStateChanged();
    emit q.displayChanged();
    onStateChanged(s);
    watchPublicIp(s);
    updateDuration();
}

// Does the bookkeeping for a new state: fallback, rotation timer, multi-hop chain and connection
// reports. The stages on the way to a connection need none and fall to the default.
void HomeController::Impl::onStateChanged(VpnStage s) {
    switch (s) {
        case VpnStage::connected:
            // The candidate worked, so its step timer must not switch away from a good connection.
            cancelFallback();
            connectInFlight = false;
            leavingKillSwitch = false;
            endSkipPin();
            if (!q.connectedAt_.isValid() && !q.rotationInProgress_) q.connectedTime();
            if (hopConnected) hopConnected = true;
            if (attaching) {
                // Re-attached at start-up: the backend already has this
                // connection (its id is kept for the disconnect report).
                analyticsConnectReported = true;
            } else if (!q.multiHopRunning_) {
                analyticsConnectReported = true;
                spawnReportConnect();
            }
            // An existing rotation timer is left alone, so a reconnect does not push the next
            // rotation back. Rotation and multi-hop exclude each other here.
            if (store.get(pref::rotating_vpn) && !q.multiHopActive_ && !q.multiHopRunning_ &&
                !q.rotationInProgress_ && !rotationTimer)
                startRotatingVpnTimer();
            break;
        case VpnStage::denied: {
            // A remembered server means another candidate is left. It is tried at once, and the
            // error message and disconnect report below are kept for the last one.
            if (fallbackServer) {
                fallbackOnFailure();
                break;
            }
            cancelFallback();
            connectInFlight = false;
            leavingKillSwitch = false;
            endSkipPin();
            if (!q.rotationInProgress_) stopRotatingVpnTimer();
            if (!q.isSwitchingServer_ && !q.multiHopRunning_) resetMultiHop();
            analyticsConnectReported = false;
            spawnReportDisconnect();
            const QString label = q.currentProtocolLabel_.isEmpty()
                                      ? QStringLiteral("this protocol")
                                      : q.currentProtocolLabel_;
            message(MessageKind::Error, QStringLiteral("Connection failed"),
                    QStringLiteral("Could not connect with ") + label +
                        QStringLiteral(". Try again, another location, or another protocol."));
            QPointer<HomeController> self(&q);
            // "denied" lasts until the next turn of the event loop, so listeners can see it, and
            // setVpnState() is not entered again from its own handler. The check leaves the state
            // alone if another stage has arrived by then.
            QTimer::singleShot(0, &q, [this, self] {
                if (self && q.vpnState_ == VpnStage::denied) setVpnState(VpnStage::disconnected);
            });
            break;
        }
        case VpnStage::disconnected:
            // During a switch or a hold this is only the gap between two tunnels, so rotation,
            // chain and report are kept.
            if (leavingKillSwitch || q.isSwitchingServer_ || q.holdConnectedUi()) break;
            connectInFlight = false;
            if (!q.rotationInProgress_) stopRotatingVpnTimer();
            if (!q.multiHopRunning_) {
                resetMultiHop();
                // The flag pairs the reports: a disconnect is sent once for a reported connect,
                // and not for an attempt that never got that far.
                if (analyticsConnectReported) {
                    analyticsConnectReported = false;
                    spawnReportDisconnect();
                }
            }
            break;
        case VpnStage::killSwitchActive:
            // The block can appear in the middle of a switch or while it is being left; neither
            // ends the connection attempt.
            if (leavingKillSwitch || q.isSwitchingServer_) break;
            connectInFlight = false;
            endSkipPin();
            if (!q.rotationInProgress_) stopRotatingVpnTimer();
            if (!q.multiHopRunning_) {
                resetMultiHop();
                if (analyticsConnectReported) {
                    analyticsConnectReported = false;
                    spawnReportDisconnect();
                }
            }
            break;
        default:
            break;
    }
}

// --- Observable setters ------------------------------------------------------------

void HomeController::Impl::setDisconnecting(bool on) {
    // Setting the same value again sends no signal. The setters below follow the same rule, so
    // they can be called freely.
    if (q.isDisconnecting_ == on) return;
    q.isDisconnecting_ = on;
    emit q.isDisconnectingChanged();
    emit q.displayChanged();
}

void HomeController::Impl::setSwitching(bool on) {
    if (q.isSwitchingServer_ == on) return;
    q.isSwitchingServer_ = on;
    emit q.holdChanged();
    emit q.displayChanged();
    // The connected look depends on this flag, so the duration tick may have to start or stop with
    // it.
    updateDuration();
}

void HomeController::Impl::setRotationInProgress(bool on) {
    if (q.rotationInProgress_ == on) return;
    q.rotationInProgress_ = on;
    emit q.holdChanged();
    emit q.displayChanged();
}

// Holds the connected look until the given time; an invalid date ends the hold at once. Replacing
// holdEnd cancels the previous alarm, so only the latest deadline counts.
void HomeController::Impl::setHoldUntil(QDateTime until) {
    holdUntil = until;
    holdEnd.reset();
    if (until.isValid()) {
        const qint64 ms = std::max<qint64>(clock.now().msecsTo(until), 0);
        // One extra millisecond because holdConnectedUi() tests "now < until": with a deadline 500
        // ms away the alarm comes at 501, when the hold is surely over and the listeners read the
        // new value.
        holdEnd = clock.after(std::chrono::milliseconds(ms + 1), &q, [this] {
            emit q.holdChanged();
            emit q.displayChanged();
            updateDuration();
        });
    }
    emit q.holdChanged();
    emit q.displayChanged();
}

void HomeController::Impl::setConnectedAt(QDateTime at) {
    if (q.connectedAt_ == at) return;
    q.connectedAt_ = at;
    emit q.connectedAtChanged();
    updateDuration();
}

// The duration display: ticks every second while the connected look lasts;
// it keeps its last value when the look goes, and shows zero once the
// connection time is gone.
void HomeController::Impl::updateDuration() {
    const qint64 before = q.connectedSeconds_;
    if (!q.connectedAt_.isValid()) {
        q.connectedSeconds_ = 0;
        durationTick.reset();
    } else if (q.connectedLook()) {
        // Held at zero if the wall clock was set back behind the start time.
        q.connectedSeconds_ = std::max<qint64>(q.connectedAt_.secsTo(clock.now()), 0);
        // This method is called from many setters, so a pending tick is kept. Replacing it on each
        // call could put the next second off again and again.
        if (!durationTick || !durationTick->pending())
            durationTick = clock.after(1s, &q, [this] {
                durationTick.reset();
                updateDuration();
            });
    } else {
        durationTick.reset();
    }
    // Compared with the value on entry, so calls within the same second redraw nothing.
    if (before != q.connectedSeconds_) {
        emit q.durationChanged();
        emit q.displayChanged();
    }
}

// Persisting happens before the equality test, so an unchanged server is still written. Passing
// nullopt clears only the selection in memory; the stored server stays, whatever persist says.
void HomeController::Impl::setSelected(std::optional<Server> server, bool persist) {
    if (persist && server)
        store.set(
            pref::selected_server,
            QString::fromUtf8(QJsonDocument(server->toJson()).toJson(QJsonDocument::Compact)));
    if (q.selectedServer_ == server) return;
    q.selectedServer_ = std::move(server);
    emit q.selectedServerChanged();
}

void HomeController::Impl::setProtocolLabel(const QString& label) {
    if (q.currentProtocolLabel_ == label) return;
    q.currentProtocolLabel_ = label;
    emit q.currentProtocolLabelChanged();
}

// --- State readers ----------------------------------------------------------------

QString HomeController::vpnState() const {
    return stage::name(vpnState_);
}

// True while the screen should go on showing a connection whatever the tunnel reports. intake()
// uses the same answer to drop stages, so the display and the state filter agree.
bool HomeController::holdConnectedUi() const {
    if (isSwitchingServer_ || rotationInProgress_) return true;
    return d_->holdUntil.isValid() && d_->clock.now() < d_->holdUntil;
}

// Counts each stage that is not settled as connecting, "denied" included. During a hold it is
// false, because the screen keeps the connected look.
bool HomeController::checkConnecting() const {
    if (holdConnectedUi()) return false;
    return vpnState_ != VpnStage::disconnected && vpnState_ != VpnStage::connected &&
           vpnState_ != VpnStage::killSwitchActive;
}

bool HomeController::connectedLook() const {
    return vpnState_ == VpnStage::connected || holdConnectedUi();
}

bool HomeController::killSwitchLook() const {
    return vpnState_ == VpnStage::killSwitchActive;
}

bool HomeController::busy() const {
    // The flag alone is not enough: once the state is "disconnected" it no longer counts, even if
    // it has not been cleared yet.
    const bool disconnecting = isDisconnecting_ && vpnState_ != VpnStage::disconnected;
    return disconnecting || checkConnecting();
}

// The order of the tests sets the priority. Disconnecting wins over the connected look, and a hold
// wins over the kill switch, so a switch made while blocked still reads "Connected".
QString HomeController::stageTitle() const {
    const bool disconnecting = isDisconnecting_ && vpnState_ != VpnStage::disconnected;
    if (disconnecting) return QStringLiteral("Disconnecting");
    if (checkConnecting()) return QStringLiteral("Connecting");
    if (connectedLook()) return QStringLiteral("Connected");
    if (killSwitchLook()) return QStringLiteral("Kill Switch Active");
    return QStringLiteral("Disconnected");
}

// Tests in the same order as stageTitle(), so the two lines of text describe the same situation.
QString HomeController::stageLine() const {
    const bool disconnecting = isDisconnecting_ && vpnState_ != VpnStage::disconnected;
    if (disconnecting) return QStringLiteral("Closing the secure tunnel");
    if (checkConnecting()) return QStringLiteral("Securing your connection");
    if (connectedLook()) return durationText();
    return QStringLiteral("Tap the button to connect");
}

// 3725 seconds give "01:02:05". The hours are not wrapped and the width is only a minimum, so
// 360000 seconds give "100:00:00". Negative input shows as zero.
QString HomeController::formatDuration(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString HomeController::durationText() const {
    return formatDuration(connectedSeconds_);
}

// Starts the connection time now and stores it as well, so that updateVpnState() can pick it up in
// a later run if the tunnel is still there.
void HomeController::connectedTime() {
    const QDateTime now = d_->clock.now();
    d_->store.set(pref::vpnConnectedStartTime, now.toMSecsSinceEpoch());
    d_->setConnectedAt(now);
}

QVariantList HomeController::serverList() const {
    QVariantList list;
    for (const Server& s : servers_)
        list.append(serverViewMap(s));
    return list;
}

QVariant HomeController::selectedServerValue() const {
    if (!selectedServer_) return QVariant();
    return serverViewMap(*selectedServer_);
}

// Servers whose id is not a number never match, because nullopt differs from any value. The first
// match is returned as a copy.
std::optional<Server> HomeController::findServerById(qint64 id) const {
    for (const Server& s : servers_)
        if (serverIdNumber(s) == id) return s;
    return std::nullopt;
}

bool HomeController::isSelected(const QVariant& server) const {
    if (!selectedServer_) return false;
    // Accepts either a map as made by serverViewMap() or a bare id, and compares as text so that
    // 42 and "42" both match.
    const QVariant id = server.typeId() == QMetaType::QVariantMap
                            ? server.toMap().value(QStringLiteral("id"))
                            : server;
    return id.toString() == serverIdText(*selectedServer_);
}

// --- Protocol choice ---------------------------------------------------------------

ProtocolChoice HomeController::protocolChoice() const {
    return ProtocolChoiceInfo::fromKey(d_->store.get(pref::vpn_protocol));
}

QString HomeController::protocolChoiceKey() const {
    return ProtocolChoiceInfo::key(protocolChoice());
}

QString HomeController::protocolChoiceLabel() const {
    return ProtocolChoiceInfo::label(protocolChoice());
}

// IKEv2 counts only while a CA certificate is at hand. It is removed from a copy, so the device's
// own set stays whole and IKEv2 returns as soon as the certificate is cached.
DeviceProtocols HomeController::usableProtocols() const {
    DeviceProtocols usable = d_->deviceProtocols;
    if (d_->caCertificate().isEmpty()) usable.remove(VpnProtocol::ikev2);
    return usable;
}

// Keeps the order of kProtocolChoices and leaves out what usableProtocols() can't serve at this
// moment.
QList<ProtocolChoice> HomeController::availableProtocolChoices() const {
    const DeviceProtocols usable = usableProtocols();
    QList<ProtocolChoice> out;
    for (ProtocolChoice c : kProtocolChoices)
        if (ProtocolResolver::deviceSupports(usable, c)) out.append(c);
    return out;
}

QVariantList HomeController::availableProtocolChoiceList() const {
    QVariantList out;
    for (ProtocolChoice c : availableProtocolChoices()) {
        QVariantMap m;
        m.insert(QStringLiteral("key"), ProtocolChoiceInfo::key(c));
        m.insert(QStringLiteral("label"), ProtocolChoiceInfo::label(c));
        m.insert(QStringLiteral("description"), ProtocolChoiceInfo::description(c));
        out.append(m);
    }
    return out;
}

// Reads the cached certificate and does not wait for one; an empty result stands for "none yet" as
// well as "no store".
QString HomeController::Impl::caCertificate() const {
    return caStore ? caStore->cached() : QString();
}

bool HomeController::Impl::choiceMayUseIkev2() const {
    const ProtocolChoice choice = q.protocolChoice();
    return deviceProtocols.contains(VpnProtocol::ikev2) &&
           (choice == ProtocolChoice::ikev2 || choice == ProtocolChoice::automatic);
}

// The certificate itself is not needed here. The signal makes listeners ask for the choices again,
// and usableProtocols() then looks at the cache.
QCoro::Task<> HomeController::Impl::waitForCa() {
    if (!caStore) co_return;
    const CancelToken alive = life.token();
    QString ca = co_await caStore->get();
    (void)ca;
    if (alive.isCancelled()) co_return;
    emit q.protocolChoicesChanged();
}

QCoro::Task<> HomeController::Impl::ensureDeviceProtocols() {
    // The device's protocols are read once per controller; later calls return at once.
    if (deviceProtocolsLoaded) co_return;
    const QList<VpnProtocol> supported = tunnel.supportedProtocols();
    deviceProtocols = DeviceProtocols(supported.begin(), supported.end());
    deviceProtocolsLoaded = true;
    emit q.protocolChoicesChanged();
    // Fetched in the background so that the other protocols are offered without waiting for the
    // certificate. A second signal follows when the wait ends.
    if (deviceProtocols.contains(VpnProtocol::ikev2) && caStore)
        background.spawn([this](CancelToken) { return waitForCa(); });
    co_return;
}

// Unlike the start-up path, this one waits for the certificate before it returns, so the list
// includes IKEv2 if the certificate could be had. The loading flag spans both waits.
QCoro::Task<QList<ProtocolChoice>> HomeController::loadProtocolChoicesTask() {
    Impl* d = d_.get();
    const CancelToken alive = d->life.token();
    d->q.protocolChoicesLoading_ = true;
    emit protocolChoicesChanged();
    co_await d->ensureDeviceProtocols();
    if (alive.isCancelled()) co_return {};
    if (d->deviceProtocols.contains(VpnProtocol::ikev2)) co_await d->waitForCa();
    if (alive.isCancelled()) co_return {};
    protocolChoicesLoading_ = false;
    emit protocolChoicesChanged();
    co_return availableProtocolChoices();
}

// Drops the list, since background tasks return nothing; the screens learn of it through
// protocolChoicesChanged().
QCoro::Task<> HomeController::Impl::loadChoices() {
    QList<ProtocolChoice> loaded = co_await q.loadProtocolChoicesTask();
    (void)loaded;
}

void HomeController::loadProtocolChoices() {
    d_->background.spawn([d = d_.get()](CancelToken) { return d->loadChoices(); });
}

// The choice is stored before the switch, because the new connection reads it back through
// protocolChoice(). When not connected, or during a multi-hop run, only the setting changes.
QCoro::Task<> HomeController::changeProtocolTo(ProtocolChoice choice) {
    Impl* d = d_.get();
    if (choice == protocolChoice()) co_return;
    d->store.set(pref::vpn_protocol, ProtocolChoiceInfo::key(choice));
    emit protocolChoiceChanged();
    if (vpnState_ == VpnStage::connected && selectedServer_ && !multiHopRunning_)
        co_await d->switchServer(true, d->life.token());
}

void HomeController::changeProtocol(const QString& choiceKey) {
    const ProtocolChoice choice = ProtocolChoiceInfo::fromKey(choiceKey);
    d_->background.spawn([this, choice](CancelToken) { return changeProtocolTo(choice); });
}

// --- Settings ------------------------------------------------------------------------

bool HomeController::killSwitch() const {
    return d_->store.get(pref::kill_switch);
}

void HomeController::setKillSwitch(bool on) {
    if (killSwitch() == on) return;
    // Stored before the tunnel is told, because intake() reads this setting to decide whether a
    // "disconnected" stage may end the blocked state.
    d_->store.set(pref::kill_switch, on);
    emit killSwitchChanged();
    TunnelFacade* tunnel = &d_->tunnel;
    d_->background.spawn([tunnel, on](CancelToken) { return tunnel->updateKillSwitch(on); });
}

bool HomeController::autoConnect() const {
    return d_->store.get(pref::auto_connect);
}

void HomeController::setAutoConnect(bool on) {
    d_->store.set(pref::auto_connect, on);
    emit settingsChanged();
}

bool HomeController::saveLastServer() const {
    return d_->store.get(pref::save_last_server);
}

void HomeController::setSaveLastServer(bool on) {
    d_->store.set(pref::save_last_server, on);
    emit settingsChanged();
}

// Read raw because the stored value may be a boolean or the string "true". Any other type or text
// counts as off.
bool HomeController::multiHop() const {
    const QJsonValue v = d_->store.read(QLatin1String(pref::multi_hop.name));
    return v.isBool() ? v.toBool() : v.toString() == QLatin1String("true");
}

void HomeController::setMultiHop(bool on) {
    d_->store.set(pref::multi_hop, on);
    emit multiHopSettingsChanged();
}

QVariantList HomeController::multiHopServerIds() const {
    QVariantList out;
    for (qint64 id : d_->chainIds())
        out.append(id);
    return out;
}

void HomeController::setMultiHopServerIds(const QVariantList& ids) {
    QJsonArray list;
    for (const QVariant& v : ids) {
        bool ok = false;
        const qint64 id = v.toString().toLongLong(&ok);
        // Invalid and non-positive ids are skipped and the first three good ones are kept in
        // order: "7", "abc", "-2", "9", "4", "5" are stored as 7, 9, 4. Duplicates are not
        // removed.
        if (ok && id > 0 && list.size() < 3) list.append(id);
    }
    d_->store.set(pref::multi_hop_servers, list);
    emit multiHopSettingsChanged();
}

// Shows the chain held in memory, not the ids saved in the settings, which multiHopServerIds()
// returns.
QVariantList HomeController::multiHopChainList() const {
    QVariantList out;
    for (const Server& s : d_->multiHopChain)
        out.append(serverViewMap(s));
    return out;
}

bool HomeController::rotatingVpn() const {
    return d_->store.get(pref::rotating_vpn);
}

// Only saves the setting; a rotation timer already running is not touched here. onStateChanged()
// reads the value at the next change to "connected".
void HomeController::setRotatingVpn(bool on) {
    d_->store.set(pref::rotating_vpn, on);
    emit rotationSettingsChanged();
}

int HomeController::rotationIntervalMinutes() const {
    return int(d_->store.get(pref::rotating_vpn_interval));
}

void HomeController::setRotationIntervalMinutes(int minutes) {
    d_->store.set(pref::rotating_vpn_interval, minutes);
    emit rotationSettingsChanged();
}

std::chrono::seconds HomeController::rotationInterval() const {
    return d_->rotationInterval();
}

QVariant HomeController::userValue() const {
    return d_->account->userValue();
}

AccountSecurity* HomeController::accountSecurity() const {
    return d_->account.get();
}

VpnDataConsent* HomeController::dataConsent() const {
    return d_->consent.get();
}

NotificationInbox* HomeController::notifications() const {
    return d_->inbox;
}

TunnelFacade& HomeController::tunnel() const {
    return d_->tunnel;
}

}  // namespace tirn
