/*
 * Opens a loopback TCP connection to the core, retrying until it answers, and feeds what arrives
 * to the line handler. Each attempt uses a new socket, and only a connected one becomes socket_,
 * which sending, reading and polling share. These return early while socket_ is null, so the
 * connection may drop between any two calls. disconnectMgmt ends it on purpose, dropSocket also
 * after an error.
 */
#include "service/openvpn_management_client.h"

#include <QHostAddress>
#include <memory>

#include "model/vpn_stage.h"
#include "utils/app_log.h"
#include "utils/signal_wait.h"

namespace tirn {

namespace {

// Connected, or the first error, or the limit, or a cancel.
QCoro::Task<bool> connectedWithin(QTcpSocket* socket, std::chrono::milliseconds limit,
                                  CancelToken cancel) {
    // Owned by this frame, like signalWithin's relay.
    auto owned = std::make_unique<SignalWaitRelay>();
    // The relay is also the context object of the socket connections and the timer, so they end
    // when this frame destroys it and no late signal reaches a dead pointer.
    SignalWaitRelay* relay = owned.get();
    QObject::connect(socket, &QTcpSocket::connected, relay, [relay] { relay->finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, relay, [relay] { relay->finish(false); });
    QObject::connect(socket, &QObject::destroyed, relay, [relay] { relay->finish(false); });
    QTimer::singleShot(limit, relay, [relay] { relay->finish(false); });
    cancel.onCancel(relay, [relay] { relay->finish(false); });
    bool ok = co_await qCoro(relay, &SignalWaitRelay::done);
    co_return ok;
}

}  // namespace

// The sink is held by reference and must outlive the client.
OpenVpnManagementClient::OpenVpnManagementClient(ManagementLineSink& sink,
                                                 std::function<bool()> mayConnect, QObject* parent)
    : QObject(parent), sink_(sink), mayConnect_(std::move(mayConnect)), lines_(sink) {
    connect(&poll_, &QTimer::timeout, this, &OpenVpnManagementClient::onPollTick);
}

QCoro::Task<bool> OpenVpnManagementClient::connectToManagementInterface(int port,
                                                                        CancelToken cancel) {
    // Becomes null if the client is deleted while this coroutine is suspended; it is tested after
    // each wait before a member is touched.
    QPointer<OpenVpnManagementClient> self(this);
    coreEnded_ = false;
    // A task awaited in an if condition is destroyed too early by GCC 12: the
    // awaits of this loop are kept out of conditions.
    const bool waited = co_await sleepUnlessCancelled(timings_.firstWait, cancel);
    if (!waited) co_return false;
    // With the default timings: a first wait of 2 s, 15 attempts of at most 2 s and 14 rests of 2
    // s, about 60 s in all, besides the time the alive checks take.
    for (int attempt = 1; self && attempt <= timings_.attempts; ++attempt) {
        if (cancel.isCancelled()) co_return false;
        if (!mayConnect_()) {
            log::tirn(QStringLiteral("VPN process not running, aborting management connect"));
            co_return false;
        }
        QPointer<QTcpSocket> socket = new QTcpSocket(this);
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
        bool ok = co_await connectedWithin(socket, timings_.connectLimit, cancel);
        if (!self) co_return false;
        if (cancel.isCancelled()) {
            if (socket) {
                socket->abort();
                socket->deleteLater();
            }
            co_return false;
        }
        if (ok && socket) {
            log::tirn(QStringLiteral("Connected to management interface on port ") +
                      QString::number(port));
            // An older connection goes first, and its unfinished line with it, so that line is not
            // joined to the first bytes of the new one.
            dropSocket();
            socket_ = socket;
            lines_.resetBuffer();
            connect(socket, &QTcpSocket::readyRead, this, &OpenVpnManagementClient::onReadyRead);
            connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
                if (socket_ != socket) return;
                if (socket->error() == QAbstractSocket::RemoteHostClosedError) {
                    log::tirn(QStringLiteral("Management socket closed"));
                } else {
                    log::tirn(QStringLiteral("Management socket error: ") + socket->errorString());
                }
                dropSocket();
            });
            // "log on all" also replays the core's log history, one source of the old lines that
            // isStaleConnectLine filters. The plain "state" asks for the current state, since
            // "state on" reports only later changes.
            sendCommand(QStringLiteral("state on"));
            sendCommand(QStringLiteral("log on all"));
            sendCommand(QStringLiteral("state"));
            pollTicks_ = 0;
            poll_.start(timings_.pollInterval);
            co_return true;
        }
        QString error = socket ? socket->errorString() : QStringLiteral("socket gone");
        if (socket) {
            if (ok) error = QStringLiteral("connected after the limit");
            socket->abort();
            socket->deleteLater();
        }
        log::tirn(QStringLiteral("Management connect attempt ") + QString::number(attempt) +
                  QStringLiteral(" failed: ") + error);
        // Without a check set, the core counts as alive and the loop uses up its attempts.
        // coreEnded_ lets the caller tell an ended core from an exhausted loop.
        const bool alive = !coreAlive_ || co_await coreAlive_();
        if (!alive) {
            if (!self || cancel.isCancelled()) co_return false;
            log::tirn(QStringLiteral("VPN core ended before the management interface connected"));
            coreEnded_ = true;
            co_return false;
        }
        if (!self || cancel.isCancelled()) co_return false;
        if (attempt == timings_.attempts) break;
        const bool rested = co_await sleepUnlessCancelled(timings_.retryWait, cancel);
        if (!rested) co_return false;
    }
    if (self) log::tirn(QStringLiteral("Could not connect to management interface"));
    co_return false;
}

void OpenVpnManagementClient::sendCommand(const QString& command) {
    if (!socket_) return;
    QByteArray line = command.toUtf8() + "\r\n";
    if (socket_->write(line) != line.size()) {
        log::tirn(QStringLiteral("Management write error: ") + socket_->errorString());
        dropSocket();
    }
}

void OpenVpnManagementClient::disconnectMgmt() {
    poll_.stop();
    // SIGTERM has to go out while socket_ is still set, and flush pushes it out of Qt's buffer
    // before the close. A failed write may already have dropped the socket, hence the second test.
    sendCommand(QStringLiteral("signal SIGTERM"));
    if (socket_) socket_->flush();
    dropSocket();
    lines_.resetCounters();
}

void OpenVpnManagementClient::dropSocket() {
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    // Cleared first, so code reached during the close sees no connection. deleteLater is needed
    // because the call can come from the socket's own errorOccurred handler.
    socket_ = nullptr;
    socket->disconnect(this);
    socket->disconnectFromHost();
    socket->deleteLater();
}

void OpenVpnManagementClient::onReadyRead() {
    if (!socket_) return;
    QByteArray bytes = socket_->readAll();
    lines_.feed(bytes);
}

void OpenVpnManagementClient::onPollTick() {
    if (!socket_) {
        poll_.stop();
        return;
    }
    ++pollTicks_;
    sendCommand(QStringLiteral("status"));
    // Until connected, the state is also asked for on every fifth tick, at 5 s, 10 s and so on
    // with the default interval, which makes up for a missed notice.
    if (sink_.currentStage() != VpnStage::connected && pollTicks_ % 5 == 0)
        sendCommand(QStringLiteral("state"));
}

}  // namespace tirn
