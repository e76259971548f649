// The tunnel service as the user may drive it: `sc` on
// "WireGuardTunnel$TirnVPN" with its exit codes read as Windows gives them,
// the tunnel adapter as the OS lists it (the tunnel counts as up while an
// interface named "TirnVPN" exists; its byte counters are the traffic shown),
// and WireGuard's own `wg show` for whether the server has answered.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/network_interfaces.h"
#include "platform/process_runner.h"
#include "utils/cancellation.h"

namespace tirn::wireguard {

// The service control manager's codes the engine acts on.
inline constexpr int kScAlreadyRunning = 1056;
inline constexpr int kScNotInstalled = 1060;
inline constexpr int kScCannotAcceptControl = 1061;
inline constexpr int kScNotActive = 1062;

// The Windows error a tool's exit code stands for. Windows hands it over
// whole; Linux keeps only the low 8 bits of an exit code, so the tool
// stand-ins' 1056, 1060, 1061 and 1062 arrive as 32, 36, 37 and 38 and are
// read back here, the one place that knows.
int windowsExitCode(int exitCode);

// `sc <verb> WireGuardTunnel$TirnVPN`, its exit code as Windows gives it; a
// tool that cannot run gives -1 with the reason as error text.
QCoro::Task<ProcessResult> scControl(QString verb, std::chrono::milliseconds limit);
// Started, or already running.
bool scOk(const ProcessResult& result);
// The tunnel service exists and this user may look at it.
QCoro::Task<bool> canUserControlService(std::chrono::milliseconds limit);

// The OS's view of the tunnel adapter; tests stand in their own.
struct TunnelProbe {
    std::function<bool()> active;
    std::function<std::optional<platform::InterfaceCounters>()> counters;
    static TunnelProbe system();
};

// Looks every `poll` until the tunnel is up, for at most `limit` (logged
// either way). False at the limit or once `cancel` is cancelled.
QCoro::Task<bool> waitForTunnel(TunnelProbe probe, std::chrono::milliseconds limit,
                                std::chrono::milliseconds poll, CancelToken cancel);
// Looks every `poll`, at most `checks` times, until the tunnel is down. True
// when it is.
QCoro::Task<bool> waitForTunnelDown(TunnelProbe probe, int checks, std::chrono::milliseconds poll,
                                    CancelToken cancel);

// `wg show TirnVPN latest-handshakes`: one "<public key>\t<seconds since the
// epoch>" line per peer, 0 for a peer with no handshake yet. The latest
// handshake with any peer, 0 for none; none when the output is not that.
std::optional<qint64> parseLatestHandshakes(const QString& output);
// The same, asked of the tunnel with `wgExe`; none when the tool fails,
// kHandshakeUnreadable when it was refused access to the tunnel.
inline constexpr qint64 kHandshakeUnreadable = -1;
QCoro::Task<std::optional<qint64>> latestHandshake(QString wgExe, std::chrono::milliseconds limit);
// A running tunnel service only means the adapter exists: the server is
// reached once a handshake with it has completed. Asks every `poll` (each
// ask bounded by `toolLimit`) for at most `limit` (logged either way). False
// at the limit or once `cancel` is cancelled.
QCoro::Task<bool> waitForHandshake(QString wgExe, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds poll,
                                   std::chrono::milliseconds toolLimit, CancelToken cancel);

}  // namespace tirn::wireguard
