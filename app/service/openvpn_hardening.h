// Around an OpenVPN connection: outbound IPv6 blocked while a connection is
// made and used, the VPN adapter preferred for DNS once the tunnel is up,
// the resolver cache flushed, resolution checked and a diagnostic written to
// the log; on stop the IPv6 block lifted and the cache flushed again; at
// start-up an IPv6 block left behind by a crashed run removed. Also carries
// the DNS leak-lock request the unified engine makes for every protocol.
// Everything here is best effort: failures are logged, never raised.
#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

using ServiceCommandFn = std::function<QCoro::Task<std::optional<QString>>(QString)>;

struct HardeningTimings {
    std::chrono::milliseconds flushGap{1000};  // between the two flushes after connect
};

class OpenVpnHardening {
  public:
    // `send` is the engine's service transport (_sendServiceCommand).
    explicit OpenVpnHardening(ServiceCommandFn send, HardeningTimings timings = {})
        : send_(std::move(send)), timings_(timings) {}

    // "DNS_LOCK|ports", "DNS_LOCK" (no ports) or "DNS_UNLOCK".
    QCoro::Task<std::optional<QString>> setDnsLock(bool on, QString ports);
    // "BLOCK_IPV6_OUT" or "UNBLOCK_IPV6_OUT".
    QCoro::Task<std::optional<QString>> setIpv6OutBlocked(bool on);

    QCoro::Task<> setVpnDns();
    QCoro::Task<> flushDnsCache();
    QCoro::Task<> runPostConnectDiagnostic();
    QCoro::Task<> restoreDns();
    QCoro::Task<> restoreIpv6OnPhysicalAdapters();
    QCoro::Task<> cleanupStaleGuards();

    // %LOCALAPPDATA%\TirnVPN\ipv6_guard.txt (the temporary folder without
    // LOCALAPPDATA): adapters whose IPv6 binding is to be turned back on.
    static QString ipv6GuardFilePath();

  private:
    QCoro::Task<> setVpnAdapterMetric();
    QCoro::Task<> verifyDnsResolution();

    ServiceCommandFn send_;
    HardeningTimings timings_;
};

}  // namespace tirn
