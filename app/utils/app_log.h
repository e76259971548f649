// Diagnostic lines tagged by area: each area has one logger, so no line is
// ever written with a hand-typed tag. Never log passwords, tokens, PINs,
// keys or recovery phrases.
#pragma once

#include <QDebug>
#include <QString>

namespace tirn {

class AreaLog {
  public:
    explicit constexpr AreaLog(const char* tag) : tag_(tag) {}
    void operator()(const QString& message) const;
    const char* tag() const { return tag_; }

  private:
    const char* tag_;
};

namespace log {
inline constexpr AreaLog vpn{"[VPN]"};
inline constexpr AreaLog wg{"[WG]"};
inline constexpr AreaLog ikev2{"[IKEv2]"};
inline constexpr AreaLog ks{"[KS]"};
inline constexpr AreaLog tirn{"[TirnVPN]"};
inline constexpr AreaLog mgmt{"[TirnVPN mgmt]"};
// A directly launched VPN core's own output and read errors.
inline constexpr AreaLog coreOut{"[TirnVPN out]"};
inline constexpr AreaLog coreErr{"[TirnVPN err]"};
inline constexpr AreaLog coreStdoutError{"[TirnVPN stdout error]"};
inline constexpr AreaLog coreStderrError{"[TirnVPN stderr error]"};
inline constexpr AreaLog dns{"[DNS]"};
inline constexpr AreaLog diag{"[DIAG]"};
inline constexpr AreaLog multiHop{"[MultiHop]"};
inline constexpr AreaLog rotating{"[RotatingVPN]"};
inline constexpr AreaLog analytics{"[Analytics]"};
inline constexpr AreaLog inbox{"[Inbox]"};
inline constexpr AreaLog desktopNotifier{"[DesktopNotifier]"};
}  // namespace log

}  // namespace tirn
