#include "single_instance_guard.h"

#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace tirn::host {

namespace {

constexpr QByteArrayView kActivate = "activate\n";
constexpr int kWaitMs = 2000;

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QString socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::accept);
}

QString SingleInstanceGuard::defaultSocketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/TirnVPN.instance");
}

SingleInstanceGuard::Role SingleInstanceGuard::claim() {
    if (path_.isEmpty()) return Role::Unguarded;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (tellFirstCopy()) return Role::Second;
        if (server_.listen(path_)) return Role::First;
        if (server_.serverError() != QAbstractSocket::AddressInUseError) break;
        // Nobody answered a moment ago, yet the name is taken: either a copy
        // started at the same time (it answers now) or one that crashed left
        // its socket behind (it never will).
        if (tellFirstCopy()) return Role::Second;
        QLocalServer::removeServer(path_);
    }
    return Role::Unguarded;
}

bool SingleInstanceGuard::tellFirstCopy() const {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kWaitMs)) return false;
    socket.write(kActivate.data(), kActivate.size());
    const bool sent = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return sent;
}

void SingleInstanceGuard::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A caller gets a short while to say its one word, and no more than
        // that word's length is ever read.
        QTimer::singleShot(kWaitMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray line = socket->peek(kActivate.size());
            if (line.size() < kActivate.size() && !line.contains('\n')) return;
            socket->read(kActivate.size());
            if (line == kActivate) emit activationRequested();
            socket->abort();
        });
    }
}

}  // namespace tirn::host
