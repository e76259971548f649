// Where the VPN core (vpncore.exe, an OpenVPN 2 program outside this system)
// is, and whether it runs: the fixed list of locations, `where vpncore.exe`
// as the last resort, and the one-time version check.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/process_runner.h"

namespace tirn {

// The Windows form of the fixed list, in the order tried, mapped through the
// folder seam.
QStringList openVpnCoreCandidates();

// The first existing core of the fixed list, else the first line of
// `where vpncore.exe` when that names an existing file.
QCoro::Task<std::optional<QString>> findOpenVpnCore();

struct CoreCheck {
    enum class Outcome {
        verified,  // it ran: no need to check again in this process
        timedOut,  // no answer within the limit: go on, check again next time
        failed,    // it cannot run: the start is denied
    };
    Outcome outcome = Outcome::failed;
    QString failure;  // for `failed`
};

// `taskkill /F /IM vpncore.exe` (5 s): exit code 0 when a core was ended.
QCoro::Task<ProcessResult> killStrayOpenVpnCores();

// Runs `core --version` in its folder and reads the answer; logs what it saw.
QCoro::Task<CoreCheck> checkOpenVpnCore(QString core, std::chrono::milliseconds limit);

}  // namespace tirn
