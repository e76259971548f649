// Where WireGuard for Windows is, and its one-time installation: the
// installer is downloaded from the address of the settings (https only), its
// code signature must name the expected publisher before it runs (the
// platform seam; Linux always refuses), and it runs with elevation.
#pragma once

#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "utils/cancellation.h"

namespace tirn::wireguard {

class WireguardInstallation {
  public:
    // The folder of wireguard.exe, first match: the "wireguard" folder beside
    // the desktop program, the program's own folder, then
    // C:\Program Files\WireGuard (also when it is not there). Found once.
    QString folder();
    // After an installation the folder is looked for again.
    void forget() { folder_.reset(); }
    QString wireguardExe();
    QString wgExe();
    // Both wireguard.exe and wg.exe are there.
    bool installed();

  private:
    std::optional<QString> folder_;
};

struct InstallTimings {
    std::chrono::milliseconds downloadLimit{120000};
    std::chrono::milliseconds installerRunLimit{180000};
    // Fixed: after the installer ends, before WireGuard is looked for.
    std::chrono::milliseconds settle{3000};
};

// The installer's temporary file.
QString installerFile();
// The PowerShell download of the installer into `file`: prints OK or FAIL.
QString downloadScript(const QString& url, const QString& file);

// Downloads, checks and runs the installer unless WireGuard is installed.
// True once it is. The downloaded file never stays behind.
QCoro::Task<bool> ensureWireGuard(std::shared_ptr<WireguardInstallation> installation,
                                  InstallTimings timings, CancelToken cancel);

// A text inside single quotes in PowerShell ('' for ').
QString psQuoted(const QString& text);

}  // namespace tirn::wireguard
