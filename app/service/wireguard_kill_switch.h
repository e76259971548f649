// Arming and disarming the firewall kill switch the privileged service owns,
// by the first way that works: the service's pipe, the scheduled task that
// runs the fall-back script as the system, the fall-back script run with
// elevation. The fall-backs are used only while the script and its folder
// can be changed by administrators alone (the task runs that script); the
// elevated connect sets them up. Also the service's allow-list request and
// the discovery of the local tunnel addresses.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "utils/cancellation.h"

namespace tirn::wireguard {

// The engine's transport to the service: the request and its time-out; a
// text or none (WireguardServiceLink, or a test's stand-in).
using WireguardSendFn = std::function<QCoro::Task<std::optional<QString>>(
    QString command, std::chrono::milliseconds timeout)>;

struct KillSwitchTimings {
    std::chrono::milliseconds serviceTimeout{25000};
    std::chrono::milliseconds taskQueryLimit{5000};
    std::chrono::milliseconds taskRunLimit{15000};
    std::chrono::milliseconds scriptRunLimit{15000};
    // Fixed: after the task was started, after the script ran.
    std::chrono::milliseconds taskSettle{900};
    std::chrono::milliseconds scriptSettle{500};
};

// True when one of the ways armed (`on`) or disarmed the kill switch.
QCoro::Task<bool> applyKillSwitch(bool on, WireguardSendFn send, KillSwitchTimings timings,
                                  CancelToken cancel);

// The PowerShell text that runs the fall-back script with elevation.
QString killSwitchScriptCommand(const QString& script);

// "KILL_SWITCH_SERVER|<servers>|<tunnels>", each list joined with ",".
QString allowListRequest(const QStringList& servers, const QStringList& tunnels);

// Lists the IPv4 addresses of the tunnel adapters (OpenVPN, WireGuard, TAP,
// the IKEv2 connection).
QString tunnelIpsScript();
// The script's output: IPv4 addresses, no link-local ones, each once, in
// the order first seen.
QStringList parseTunnelIps(const QString& output);

}  // namespace tirn::wireguard
