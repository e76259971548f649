// libFuzzer target: whatever arrives on the VPN core's management interface
// or in a launched core's output, in pieces of any size, through the line
// rules. The input's first byte picks the piece size and the stage the
// engine reports.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "model/vpn_stage.h"
#include "service/openvpn_management_lines.h"

namespace {

struct Sink : tirn::ManagementLineSink {
    tirn::VpnStage stage = tirn::VpnStage::disconnected;
    tirn::VpnStage currentStage() const override { return stage; }
    void publishStage(tirn::VpnStage s) override { stage = s; }
    void sendCommand(const QString&) override {}
    void tunnelUp(tirn::CoreText) override {}
    void schedulePostConnect() override {}
    void tunnelExiting() override {}
};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size == 0) return 0;
    const int piece = 1 + data[0] % 64;
    Sink sink;
    if (data[0] & 0x80) sink.stage = tirn::VpnStage::connected;
    tirn::ManagementLineHandler handler(sink);
    handler.beginStart(1797257490, QStringLiteral("user"), QStringLiteral("secret"));
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        handler.feed(bytes.mid(at, piece));
        // The same text as a launched core's output.
        handler.parseCoreOutput(QString::fromUtf8(bytes.mid(at, piece)));
    }
    (void)tirn::ManagementLineHandler::isStaleConnectLine(QString::fromUtf8(bytes).toLower(),
                                                          1797257490);
    return 0;
}
