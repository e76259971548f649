// The two transports the engines put in front of the service pipe. Each
// tries the pipe directly, falls back to a PowerShell one-liner that speaks
// the same protocol when the direct attempt gives nothing, and maps the
// service's replies to a text or to none.
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

// Used by the WireGuard engine and its kill switch.
class WireguardServiceLink {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{4000};

    // Replies beginning "ERROR:" give none; "ERROR|..." replies are returned.
    static QCoro::Task<std::optional<QString>> sendServiceCommand(
        QString command, std::chrono::milliseconds timeout = kDefaultTimeout);

    // The fallback's pipe-connect limit for a wrapper time-out.
    static int fallbackConnectLimitMs(std::chrono::milliseconds timeout);
    static QString fallbackScript(const QString& command, std::chrono::milliseconds timeout);
};

// Used by the OpenVPN engine (VPN core, driver, DNS and IPv6 commands).
class OpenVpnServiceLink {
  public:
    static constexpr std::chrono::milliseconds kTimeout{15000};

    static QCoro::Task<std::optional<QString>> sendServiceCommand(QString command);

    static QString fallbackScript(const QString& command);
};

}  // namespace tirn
