/*
 * Formats a traffic sample, turning elapsed time and byte counters into display texts and a filled
 * VpnStatus into JSON. The struct stores finished texts, so the formatting comes before
 * serialising.
 */
#include "model/vpn_status.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tirn {

QJsonObject VpnStatus::toJson() const {
    return {{"duration", duration},
            {"last_packet_receive", lastPacketReceive},
            {"byte_in", byteIn},
            {"byte_out", byteOut}};
}

QString VpnStatus::jsonText() const {
    auto quoted = [](const QString& text) {
        // QJsonDocument escapes a lone string inside an array; strip the [].
        QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        // ["1.5KB"] is 9 bytes, so 7 are taken from index 1, leaving the text with its quotes.
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    return "{\"duration\":" + quoted(duration) +
           ",\"last_packet_receive\":" + quoted(lastPacketReceive) +
           ",\"byte_in\":" + quoted(byteIn) + ",\"byte_out\":" + quoted(byteOut) + "}";
}

QString VpnStatus::formatDuration(std::chrono::seconds elapsed) {
    // A negative span, as from a clock set back, shows as 00:00:00.
    qint64 total = std::max<qint64>(0, elapsed.count());
    auto two = [](qint64 v) { return QString::number(v).rightJustified(2, '0'); };
    return two(total / 3600) + ":" + two(total / 60 % 60) + ":" + two(total % 60);
}

QString VpnStatus::formatBytes(const QString& counter) {
    bool ok = false;
    qint64 value = counter.trimmed().toLongLong(&ok);
    if (!ok) value = 0;
    if (value < 1024) return QString::number(value) + "B";
    if (value < 1048576) return QString::number(double(value) / 1024.0, 'f', 1) + "KB";
    // The MB return below relies on this test coming first: 1073741823 still prints as "1024.0MB",
    // one more byte as "1.00GB".
    if (value > 1073741823) return QString::number(double(value) / 1073741824.0, 'f', 2) + "GB";
    return QString::number(double(value) / 1048576.0, 'f', 1) + "MB";
}

}  // namespace tirn
