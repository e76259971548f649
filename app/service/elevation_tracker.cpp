/*
 * Tells whether elevated work is running or has only just ended, and builds the batch lines that
 * reinstall the service.
 */
#include "service/elevation_tracker.h"

namespace tirn {

bool ElevationTracker::busy() const {
    if (inFlight_ > 0) return true;
    if (!lastFinished_) return false;
    // The end is exclusive: 14.9 seconds after the last finish still counts as busy, 15 seconds
    // does not.
    return clock_() - *lastFinished_ < kQuietPeriod;
}

ElevationTracker& ElevationTracker::instance() {
    static ElevationTracker tracker;
    return tracker;
}

QStringList serviceInstallBlock(const QString& hostFolder, const QString& logPath) {
    const QString service = hostFolder + "\\tirnvpn_service.exe";
    const QString log = "\"" + logPath + "\"";
    return {
        "if exist \"" + service + "\" (",
        "  \"" + service + "\" --remove >nul 2>&1",
        "  ping 127.0.0.1 -n 2 >nul",
        "  \"" + service + "\" --install >> " + log + " 2>&1",
        "  net start TirnVPNService >> " + log + " 2>&1",
        "  echo service_started>> " + log,
        ")",
    };
}

}  // namespace tirn
