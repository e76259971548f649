// The connect button (connect, disconnect or cancel), the server picked when
// none is chosen, the configuration of an attempt, the skip-PIN window
// around a connect, and the connection reports to the backend.
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>

#include "controller/auth_controller.h"
#include "controller/home_controller_impl.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "service/tunnel_facade.h"

namespace tirn {

using namespace std::chrono_literals;

// The press runs as a background task, so the button's handler returns at once. The token handed
// over by spawn goes unused because connectToVpn() works with the token of the controller's own
// life.
void HomeController::onTryConnect() {
    d_->background.spawn([this](CancelToken) { return connectToVpn(); });
}

QCoro::Task<> HomeController::connectToVpn() {
    Impl* d = d_.get();
    co_await d->connectToVpn(d->life.token());
}

// Consent and a location come first, then the current stage decides what the press means. Each
// wait is followed by a test of `alive`, because the controller may have been closed meanwhile and
// its state must then be left alone.
QCoro::Task<> HomeController::Impl::connectToVpn(CancelToken alive) {
    // 1. Consent, when there is someone to ask.
    if (consent->canAsk() && !consent->hasConsent()) {
        const bool agreed = co_await consent->ensureConsent();
        if (alive.isCancelled() || !agreed) co_return;
    }
    // 2. A location.
    if (!q.selectedServer_) {
        co_await pickServerForFirstConnect(alive);
        if (alive.isCancelled()) co_return;
    }
    // pickServerForFirstConnect() returns without a result when the list stayed empty or no server
    // in it is usable, so the selection has to be tested again after it.
    if (!q.selectedServer_) {
        message(
            MessageKind::Error, QStringLiteral("No servers available"),
            QStringLiteral("No servers are available right now. Please try again in a moment."));
        co_return;
    }
    // 3. A usable one.
    if (q.vpnState_ == VpnStage::disconnected && !serverHasVpnConfig(*q.selectedServer_)) {
        // Only a disconnected press stops here. With a tunnel up or on its way, an unusable
        // selection must not keep the user from disconnecting or cancelling.
        message(MessageKind::Info, QStringLiteral("Choose a location"),
                QStringLiteral("This location can't be used right now. Tap 'Change Location' to "
                               "pick another."));
        co_return;
    }
    // 4. Leaving the kill switch's block.
    bool fromKillSwitch = false;
    if (q.vpnState_ == VpnStage::killSwitchActive) {
        leavingKillSwitch = true;
        // The stage becomes "connecting" on the next line, so the original one is remembered here.
        // Without this flag the press would be read below as a cancel of a running attempt.
        fromKillSwitch = true;
        setVpnState(VpnStage::connecting);
    }
    const VpnStage state = q.vpnState_;
    if (state == VpnStage::disconnected || fromKillSwitch) {
        if (connectInFlight) {
            log::vpn(QStringLiteral("Connect already in progress — ignoring tap"));
            co_return;
        }
        // Nothing suspends between the test above and this line, so on the single event loop two
        // presses cannot both get through. The flag stays set after a successful start or a
        // timed-out wait, since the attempt is still going on then.
        connectInFlight = true;
        connectStartedAt = clock.now();
        // Frees the lock when an attempt ended without anyone clearing it, for example when the
        // stage is "denied" after 60 seconds. An attempt still shown as connecting, or one leaving
        // the kill switch, keeps it.
        inFlightRelease = clock.after(t.inFlightRelease, &q, [this] {
            if (connectInFlight && !leavingKillSwitch && q.vpnState_ != VpnStage::connected &&
                q.vpnState_ != VpnStage::connecting) {
                log::vpn(QStringLiteral("Connect in-flight timeout — releasing lock"));
                connectInFlight = false;
            }
        });
        beginSkipPin();
        if (choiceMayUseIkev2()) {
            // vpnConfigForServer() reads the CA certificate without waiting, so the certificate
            // has to be dealt with before the configuration is built.
            co_await waitForCa();
            if (alive.isCancelled()) co_return;
        }
        // Passing true also arms the protocol fallback for this server. If a chain is selected,
        // the configuration is built again below with false, which cancels that fallback.
        VpnConfig config = vpnConfigForServer(*q.selectedServer_, true);
        const bool killSwitch = store.get(pref::kill_switch);

        bool runChain = false;
        if (multiHopChainSelected()) {
            // The chain is stored as server ids, so the server list is needed to turn them into
            // servers.
            if (q.servers_.isEmpty()) {
                co_await loadServers(alive);
                if (alive.isCancelled()) co_return;
            }
            std::optional<Server> first = prepareMultiHopChain();
            if (!first) {
                // Nothing will be started, so the lock and the skip-PIN window are given back
                // here. A lock left set would make a later press from "disconnected" be ignored
                // until the release timer ran.
                connectInFlight = false;
                leavingKillSwitch = false;
                endSkipPin();
                co_return;
            }
            // The first hop replaces the chosen location before the report is spawned, because
            // reportConnect() takes its server from the selection.
            setSelected(*first, true);
            config = vpnConfigForServer(*first, false);
            // A chain of one server needs no runner: its only hop is started below like an
            // ordinary connection, but without the protocol fallback.
            runChain = multiHopChain.size() > 1;
            QStringList countries;
            for (const Server& s : multiHopChain)
                countries.append(countryOf(s));
            log::multiHop(QStringLiteral("Starting chain ") +
                          countries.join(QStringLiteral(" → ")));
        } else {
            resetMultiHop();
        }

        try {
            spawnReportConnect();
            if (runChain) {
                // Cleared before the runner and the tunnel start, so a value left by an earlier
                // chain cannot be taken for this chain's first hop.
                hopConnected = false;
                log::multiHop(QStringLiteral("Launching chain runner (hop1 starting)…"));
                background.spawn([this](CancelToken c) { return runMultiHopChain(c); });
            }
            // Leaving the kill switch gets 20 seconds instead of 5. The limit bounds only this
            // wait: running out of time is logged and not treated as a failure, and the stage is
            // left as it is.
            const auto limit = fromKillSwitch ? t.startWaitFromKillSwitch : t.startWait;
            QCoro::Task<StartResult> start = tunnel.startVpn(config, killSwitch);
            std::optional<StartResult> result =
                co_await awaitWithin(clock, std::move(start), limit);
            if (alive.isCancelled()) co_return;
            if (!result)
                log::vpn(QStringLiteral("startVpn timed out (tunnel may still be starting)"));
        } catch (const std::exception& e) {
            if (alive.isCancelled()) co_return;
            const QString failure = QString::fromUtf8(e.what());
            log::vpn(QStringLiteral("startVpn failed: ") + failure);
            // A start that throws undoes what this attempt set up: lock, skip-PIN window and chain
            // state. The stage returns to "disconnected" unless the kill switch is showing, which
            // must not be hidden.
            connectInFlight = false;
            leavingKillSwitch = false;
            endSkipPin();
            resetMultiHop();
            if (q.vpnState_ != VpnStage::killSwitchActive) setVpnState(VpnStage::disconnected);
            message(MessageKind::Error, QStringLiteral("Connection failed"),
                    QStringLiteral("Could not start the VPN. Please try again or pick another "
                                   "location."));
            log::vpn(QStringLiteral("start failed: ") + failure);
        }
        co_return;
    }
    if (state == VpnStage::connected) {
        co_await disconnect(alive);
        co_return;
    }
    if (state == VpnStage::connecting || state == VpnStage::prepare ||
        state == VpnStage::reconnect) {
        co_await cancelConnect(alive);
        co_return;
    }
    // "authenticating", "denied": nothing.
}

QCoro::Task<> HomeController::Impl::disconnect(CancelToken alive) {
    // The fallback goes first, so that it cannot begin another protocol while the tunnel is being
    // stopped.
    cancelFallback();
    connectInFlight = false;
    // Read once and passed on, so the stage shown and the stop request agree even if the user
    // flips the setting during the wait.
    const bool killSwitch = store.get(pref::kill_switch);
    resetMultiHop();
    if (killSwitch) setVpnState(VpnStage::killSwitchActive);
    co_await stopTunnel(killSwitch, alive);
}

// Stops the tunnel, keeping the kill switch when `killSwitch`, and shows
// where that leaves the user.
QCoro::Task<> HomeController::Impl::stopTunnel(bool killSwitch, CancelToken alive) {
    // Stays true for the whole stop and is cleared on success and on failure alike. After a
    // failure `vpnState` is left as it was, and the next press acts on that stage.
    setDisconnecting(true);
    try {
        co_await tunnel.stopVpn(killSwitch);
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        setDisconnecting(false);
        log::vpn(QStringLiteral("stopVpn failed: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (alive.isCancelled()) co_return;
    setDisconnecting(false);
    setVpnState(killSwitch ? VpnStage::killSwitchActive : VpnStage::disconnected);
}

// A cancel keeps the kill switch when the preference is on, as a disconnect
// does: a cancelled attempt must not open the traffic the user asked to
// block.
QCoro::Task<> HomeController::Impl::cancelConnect(CancelToken alive) {
    // Time since the attempt began, in milliseconds. With the default grace of 8000, a press after
    // 3000 is ignored and one after 9000 cancels. If neither flag is set, the cancel goes ahead
    // whatever the time.
    const qint64 elapsed = connectStartedAt ? connectStartedAt->msecsTo(clock.now()) : 0;
    if ((connectInFlight || leavingKillSwitch) && elapsed < t.cancelGrace.count()) {
        log::vpn(QStringLiteral("Connect in progress — ignoring extra tap"));
        co_return;
    }
    log::vpn(QStringLiteral("Cancelling in-progress connection (state=%1)").arg(q.vpnState()));
    connectInFlight = false;
    cancelFallback();
    leavingKillSwitch = false;
    resetMultiHop();
    endSkipPin();
    analyticsConnectReported = false;
    // Sent in the background, so a slow backend does not delay stopping the tunnel.
    spawnReportDisconnect();
    const bool killSwitch = store.get(pref::kill_switch);
    co_await stopTunnel(killSwitch, alive);
}

// --- Servers -----------------------------------------------------------------------

QCoro::Task<> HomeController::Impl::loadServers(CancelToken alive) {
    if (!q.serversLoading_) {
        q.serversLoading_ = true;
        emit q.serversLoadingChanged();
    }
    try {
        api.updateHeader(true);
        const ApiResponse reply = co_await api.getData(QStringLiteral("api/servers?per_page=1000"));
        if (alive.isCancelled()) co_return;
        // Any other status, like an exception, keeps the list already held, so a failed refresh
        // does not empty the screen.
        if (reply.statusCode == 200) {
            q.servers_ = serverModelFromJson(reply.body).data;
            emit q.serversChanged();
        }
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::tirn(QStringLiteral("Error: ") + QString::fromUtf8(e.what()));
    }
    q.serversLoading_ = false;
    emit q.serversLoadingChanged();
}

QCoro::Task<> HomeController::fetchServers() {
    co_await d_->loadServers(d_->life.token());
}

void HomeController::getServers() {
    d_->background.spawn([this](CancelToken) { return fetchServers(); });
}

// Prefers the first hop of a selected chain, if it is in the list and usable, and otherwise picks
// among the usable servers. The result is delivered through the selection, which stays empty when
// nothing fits.
QCoro::Task<> HomeController::Impl::pickServerForFirstConnect(CancelToken alive) {
    if (q.servers_.isEmpty()) {
        co_await loadServers(alive);
        if (alive.isCancelled()) co_return;
    }
    std::optional<Server> choice;
    if (multiHopChainSelected()) {
        const QList<qint64> ids = chainIds();
        if (std::optional<Server> first = q.findServerById(ids.first());
            first && serverHasVpnConfig(*first))
            choice = first;
    }
    if (!choice) {
        QList<Server> usable;
        for (const Server& s : q.servers_)
            if (serverHasVpnConfig(s)) usable.append(s);
        if (usable.isEmpty()) co_return;
        const int index = pick ? pick(int(usable.size()))
                               : int(QRandomGenerator::global()->bounded(qint64(usable.size())));
        // The clamp guards against an injected `pick` that answers out of range: with 3 usable
        // servers, 7 becomes index 2 and -1 becomes 0.
        choice = usable.value(std::clamp(index, 0, int(usable.size()) - 1));
        log::vpn(QStringLiteral("No location chosen — connecting to random server %1 / %2")
                     .arg(countryOf(*choice), choice->name.value_or(QString())));
    }
    setSelected(choice, true);
}

bool HomeController::Impl::serverHasVpnConfig(const Server& server) const {
    // Usable depends on this device as well as the server: the same server may pass on one machine
    // and fail on another that lacks the protocol.
    return ProtocolResolver::usable(server, q.usableProtocols());
}

// Besides building the configuration this sets the protocol label, may tell the user about a
// substitution, and arms or cancels the fallback, so it is not a plain lookup.
VpnConfig HomeController::Impl::vpnConfigForServer(const Server& server, bool arm) {
    const ProtocolChoice choice = q.protocolChoice();
    std::optional<ResolvedConnection> resolved =
        ProtocolResolver::resolve(server, choice, q.usableProtocols(), caCertificate(), 0);
    if (!resolved) {
        // Nothing matched the choice, so the server's OpenVPN configuration is returned with no
        // fallback armed and the protocol label untouched.
        cancelFallback();
        return ProtocolResolver::configFor(server, ProtocolChoice::openVpn);
    }
    const QString label = ProtocolChoiceInfo::label(resolved->choice);
    setProtocolLabel(label);
    if (resolved->substituted)
        message(MessageKind::Info,
                ProtocolChoiceInfo::label(choice) + QStringLiteral(" not available here"),
                QStringLiteral("Connecting with ") + label + QStringLiteral(" instead."));
    if (arm)
        armFallback(server, 0);
    else
        cancelFallback();
    log::vpn(QStringLiteral("Protocol: ") + label + QStringLiteral(" → ") + countryOf(server));
    return resolved->config;
}

// --- Skip-PIN window ------------------------------------------------------------------

void HomeController::Impl::beginSkipPin() {
    account->skipPin()->open();
}

void HomeController::Impl::endSkipPin() {
    // Several endings of an attempt lead here, so the window may already be closed; close() is
    // called only on an open one.
    if (account->skipPin()->active()) account->skipPin()->close();
}

// --- Connection reports ---------------------------------------------------------------

QString HomeController::Impl::deviceName() {
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("Windows PC") : name;
}

void HomeController::Impl::spawnReportConnect() {
    background.spawn([this](CancelToken c) { return reportConnect(c); });
}

void HomeController::Impl::spawnReportDisconnect() {
    background.spawn([this](CancelToken c) { return reportDisconnect(c); });
}

namespace {

// Accepts the id as a number or as text, so 42 and "42" both give 42. A missing id turns into
// empty text, which does not parse, and the result is then nullopt.
std::optional<qint64> connectionIdOf(const QString& body) {
    try {
        const QJsonValue id = json::parseObject(body)
                                  .value(QStringLiteral("data"))
                                  .toObject()
                                  .value(QStringLiteral("connection_id"));
        if (id.isDouble()) return qint64(id.toDouble());
        bool ok = false;
        const qint64 n = id.toVariant().toString().toLongLong(&ok);
        if (ok) return n;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

QCoro::Task<> HomeController::Impl::reportConnect(CancelToken alive) {
    if (!signedIn()) {
        log::analytics(QStringLiteral("Skip connect log — no auth token"));
        co_return;
    }
    // One connect report at a time. Every ending clears the flag except a cancelled one, where the
    // controller is closing.
    if (analyticsConnectInFlight) co_return;
    analyticsConnectInFlight = true;
    Fields body;
    QString country;
    QString idText;
    if (q.selectedServer_) {
        const Server& s = *q.selectedServer_;
        idText = serverIdText(s);
        // An id that is not numeric is left out of the body; its text still appears in the log
        // line.
        if (std::optional<qint64> id = serverIdNumber(s))
            body.append({QStringLiteral("server_id"), *id});
        country = s.vpn_country ? *s.vpn_country
                                : (s.country ? s.country->name.value_or(QString()) : QString());
    }
    body.append({QStringLiteral("platform"), QStringLiteral("windows")});
    body.append({QStringLiteral("device_id"), AuthController::getDeviceId()});
    body.append({QStringLiteral("device_name"), deviceName()});
    if (!country.isEmpty()) body.append({QStringLiteral("country_name"), country});
    api.updateHeader(true);
    log::analytics(QStringLiteral("POST api/connection/connect server=%1 id=%2 platform=windows")
                       .arg(country, idText));
    ApiResponse reply;
    try {
        QCoro::Task<ApiResponse> post =
            api.postData(QStringLiteral("api/connection/connect"), body);
        std::optional<ApiResponse> answer =
            co_await awaitWithin(clock, std::move(post), t.reportConnectLimit);
        if (alive.isCancelled()) co_return;
        // A timeout is turned into a 408 reply so that it takes the same failure path, with its
        // retry, as a refusal from the server.
        reply = answer ? *answer : ApiResponse{408, QStringLiteral("timeout")};
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::analytics(QStringLiteral("Connect log error: ") + QString::fromUtf8(e.what()));
        scheduleAnalyticsRetry();
        analyticsConnectInFlight = false;
        co_return;
    }
    if (reply.statusCode == 200) {
        // Success restores the full number of retries for the next connection. The id is kept in
        // memory and in the store, and reportDisconnect() later takes it from memory.
        analyticsRetryCount = 0;
        analyticsRetryTimer.reset();
        if (std::optional<qint64> id = connectionIdOf(reply.body)) {
            connectionId = id;
            store.set(pref::connection_id, *id);
        }
        log::analytics(QStringLiteral("Connect logged OK id=") +
                       (connectionId ? QString::number(*connectionId) : QStringLiteral("null")));
    } else {
        log::analytics(
            QStringLiteral("Connect log failed: %1 %2").arg(reply.statusCode).arg(reply.body));
        scheduleAnalyticsRetry();
    }
    analyticsConnectInFlight = false;
}

void HomeController::Impl::scheduleAnalyticsRetry() {
    // With 8 retries a connection is reported at most 9 times in a row. Each retry waits 5 seconds
    // after the failure, so posts that time out after 15 seconds begin about 20 seconds apart.
    if (analyticsRetryCount >= t.reportRetries) return;
    analyticsRetryTimer = clock.after(t.reportRetry, &q, [this] {
        const VpnStage s = q.vpnState_;
        // The stage is tested when the timer fires, not when it is set, because the user may have
        // disconnected in between. In that case no further retry is scheduled.
        if (s != VpnStage::connected && s != VpnStage::connecting && s != VpnStage::prepare) return;
        ++analyticsRetryCount;
        log::analytics(QStringLiteral("Retry connect log (#%1)").arg(analyticsRetryCount));
        spawnReportConnect();
    });
}

QCoro::Task<> HomeController::Impl::reportDisconnect(CancelToken alive) {
    if (!signedIn()) co_return;
    // The id is taken and cleared before the first wait, so a second report does not send it again
    // and an id stored by a new connection during the post is not wiped.
    const std::optional<qint64> id = connectionId;
    connectionId.reset();
    store.remove(QString::fromLatin1(pref::connection_id.name));
    // Drops a pending retry, which would otherwise report a connection that is being ended.
    analyticsRetryTimer.reset();
    analyticsRetryCount = 0;
    Fields body;
    // Without a known id the report still goes out, carrying only the device id. Unlike the
    // connect report, it is not tried again on failure.
    if (id) body.append({QStringLiteral("connection_id"), *id});
    body.append({QStringLiteral("device_id"), AuthController::getDeviceId()});
    api.updateHeader(true);
    try {
        QCoro::Task<ApiResponse> post =
            api.postData(QStringLiteral("api/connection/disconnect"), body);
        std::optional<ApiResponse> answer =
            co_await awaitWithin(clock, std::move(post), t.reportDisconnectLimit);
        if (alive.isCancelled()) co_return;
        const int status = answer ? answer->statusCode : 408;
        if (status == 200)
            log::analytics(QStringLiteral("Disconnect logged"));
        else
            log::analytics(QStringLiteral("Disconnect log failed: %1").arg(status));
    } catch (const std::exception& e) {
        if (alive.isCancelled()) co_return;
        log::analytics(QStringLiteral("Disconnect log error: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace tirn
