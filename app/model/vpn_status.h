// One traffic sample of the engine that owns the connection.
#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <chrono>

namespace tirn {

struct VpnStatus {
    QString duration;           // hh:mm:ss, hours not wrapped at 24
    QString lastPacketReceive;  // always empty in this system
    QString byteIn;             // formatted, e.g. "1.5KB"
    QString byteOut;

    // Exactly the keys "duration", "last_packet_receive", "byte_in",
    // "byte_out" (QJsonObject keeps keys sorted; see jsonText for the order).
    QJsonObject toJson() const;
    // The same map as JSON text with the keys in field order.
    QString jsonText() const;

    // 5 min 9 s is "00:05:09"; 27 h 1 s is "27:00:01".
    static QString formatDuration(std::chrono::seconds elapsed);
    // From the counter text: "512B", "1.5KB", "1.0MB", "1.00GB"; a text that
    // is not a number counts as 0.
    static QString formatBytes(const QString& counter);

    bool operator==(const VpnStatus&) const = default;
};

}  // namespace tirn

Q_DECLARE_METATYPE(tirn::VpnStatus)
