// What the engines' end-to-end tests and connect benchmarks share: the run's
// folder and programs from the environment their scripts set, files read
// whole, tools run to their end, pings, interfaces by name, an engine's
// stages and traffic samples recorded, a ping probe for the leak checks, and
// the service in console mode.
#pragma once

#include <QtCore/qtestsupport_core.h>
#include <QFile>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <qcoro/qcorotask.h>

#include "model/vpn_stage.h"
#include "model/vpn_status.h"
#include "platform/network_interfaces.h"
#include "service/tirn_service_pipe.h"
#include "service/vpn_engine.h"

namespace tirn::e2e {

inline QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// A file in the run's folder, which the script made (TIRN_E2E_WORK).
inline QString work(const QString& relative) {
    return env("TIRN_E2E_WORK") + '/' + relative;
}

// The whole file; empty when it cannot be read.
inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString readText(const QString& path) {
    return QString::fromUtf8(readBytes(path));
}

// A tool run to its end, its output dropped and its errors shown: its exit
// code, or -1 when it crashed or was still running after `boundMs`.
inline int run(const QString& program, const QStringList& arguments, int boundMs = 60000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(boundMs)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// `count` pings 0.2 s apart, each given a second: whether any came back.
inline bool pings(const QString& host, int count = 2) {
    return run("/usr/bin/ping", {"-c", QString::number(count), "-i", "0.2", "-W", "1", host}) == 0;
}

inline bool hasInterface(const std::string& name) {
    for (const std::string& present : platform::interface_names())
        if (present == name) return true;
    return false;
}

// "1.5KB" back to bytes, roughly: enough to see counts grow.
inline double bytesOf(const QString& text) {
    for (auto [unit, factor] : {std::pair{"GB", 1073741824.0}, std::pair{"MB", 1048576.0},
                                std::pair{"KB", 1024.0}, std::pair{"B", 1.0}})
        if (text.endsWith(QLatin1String(unit)))
            return text.chopped(int(qstrlen(unit))).toDouble() * factor;
    return -1;
}

// The host on the servers' side that the client reaches only through a
// tunnel, in every script's namespaces.
inline constexpr auto kOutside = "198.51.100.1";

// A quiet ping to `host` every 20 ms for as long as it lives: the traffic
// whose way out the leak checks watch.
class PingProbe {
  public:
    explicit PingProbe(const QString& host) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start("/usr/bin/ping", {"-q", "-i", "0.02", host});
    }
    ~PingProbe() {
        process_.kill();
        process_.waitForFinished();
    }
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;
    bool started() { return process_.waitForStarted(); }

  private:
    QProcess process_;
};

inline const QString kPrepare = stage::name(VpnStage::prepare);
inline const QString kConnecting = stage::name(VpnStage::connecting);
inline const QString kAuthenticating = stage::name(VpnStage::authenticating);
inline const QString kConnected = stage::name(VpnStage::connected);
inline const QString kDisconnected = stage::name(VpnStage::disconnected);
inline const QString kDenied = stage::name(VpnStage::denied);

// From now on, every stage the engine publishes (by name) goes to `stages`
// and every traffic sample to `samples`, both emptied first, for as long as
// `context` lives.
inline void record(VpnEngine& engine, const QObject* context, QStringList& stages,
                   QList<VpnStatus>& samples) {
    stages.clear();
    samples.clear();
    QObject::connect(&engine, &VpnEngine::stageChanged, context,
                     [&stages](VpnStage s) { stages << stage::name(s); });
    QObject::connect(&engine, &VpnEngine::statusChanged, context,
                     [&samples](const VpnStatus& s) { samples << s; });
}

// The service under test (TIRN_E2E_SERVICE) in console mode, its output
// dropped and its errors shown: whether it answers PING within `boundMs`.
inline bool startService(QProcess& service, int boundMs) {
    using namespace std::chrono_literals;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(env("TIRN_E2E_SERVICE"), {"--console"});
    if (!service.waitForStarted()) return false;
    return QTest::qWaitFor(
        [] {
            const std::optional<QString> reply = QCoro::waitFor(sendTirnServiceCommand("PING", 1s));
            return reply == QString("PONG");
        },
        boundMs);
}

}  // namespace tirn::e2e
