// The engine's client of the VPN core's management interface on the loopback
// address: the connect loop, the subscriptions, the one-second poll and the
// commands. What the core says is interpreted by ManagementLineHandler.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "service/openvpn_management_lines.h"
#include "utils/cancellation.h"

namespace tirn {

struct ManagementTimings {
    std::chrono::milliseconds firstWait{2000};  // the core needs a moment to listen
    std::chrono::milliseconds retryWait{2000};
    int attempts = 15;
    std::chrono::milliseconds connectLimit{2000};  // one attempt
    std::chrono::milliseconds pollInterval{1000};
};

class OpenVpnManagementClient : public QObject {
    Q_OBJECT
  public:
    // `mayConnect` is asked before every attempt; false ends the loop (no
    // core known and the engine already "disconnected").
    OpenVpnManagementClient(ManagementLineSink& sink, std::function<bool()> mayConnect,
                            QObject* parent = nullptr);

    void setTimings(const ManagementTimings& timings) { timings_ = timings; }
    ManagementLineHandler& lines() { return lines_; }
    const ManagementLineHandler& lines() const { return lines_; }

    // Asked after a failed attempt: false when the core has already ended
    // (then nothing will ever listen on the port).
    void setCoreAliveCheck(std::function<QCoro::Task<bool>()> check) {
        coreAlive_ = std::move(check);
    }

    // _connectToManagementInterface: true once connected; false after
    // giving up, when the core ended first, or at once when `cancel` is
    // cancelled (every wait of the loop ends then).
    QCoro::Task<bool> connectToManagementInterface(int port, CancelToken cancel = {});
    bool coreEndedBeforeConnect() const { return coreEnded_; }
    // _sendMgmtCommand: one line; nothing without a socket.
    void sendCommand(const QString& command);
    // _disconnectMgmt: stop polling, ask the core to end, close, reset the
    // counters.
    void disconnectMgmt();
    bool isConnected() const { return socket_ != nullptr; }

  private:
    void onReadyRead();
    void onPollTick();
    void dropSocket();

    ManagementLineSink& sink_;
    std::function<bool()> mayConnect_;
    std::function<QCoro::Task<bool>()> coreAlive_;
    bool coreEnded_ = false;
    ManagementLineHandler lines_;
    ManagementTimings timings_;
    QPointer<QTcpSocket> socket_;
    QTimer poll_;
    int pollTicks_ = 0;
};

}  // namespace tirn
