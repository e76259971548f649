// Everything fixed about the service: its identity with the SCM and the
// texts it prints. The service and pipe names come from the protocol header
// the application shares.
#pragma once

#include "protocol/service_protocol.h"

namespace tirn::service {

using protocol::kServiceName;
inline constexpr char kDisplayName[] = "TirnVPN Service";
inline constexpr char kDescription[] =
    "Manages VPN connections for TirnVPN. Provides secure tunneling without requiring "
    "administrator prompts.";

// Restarts after an unexpected exit; the failure count resets after a day.
inline constexpr unsigned long kFailureResetSeconds = 86400;
inline constexpr unsigned long kRestartDelaysMs[] = {5000, 10000, 30000};

namespace text {
inline constexpr char kScmOpenFailed[] = "Error: Cannot open SCM (run as admin)";
inline constexpr char kInstalled[] = "Service installed and started.";
inline constexpr char kUpdated[] = "Service updated and started.";
inline constexpr char kExistsCannotOpen[] = "Service exists but cannot open.";
inline constexpr char kInsecureLocation[] =
    "Error: non-administrators can change this program or its folder; install it from a folder "
    "only administrators can change (such as Program Files).";
inline constexpr char kCreateFailed[] = "Error creating service: %lu";
inline constexpr char kRemoved[] = "Service removed.";
inline constexpr char kRemoveFailed[] = "Error removing service: %lu";
inline constexpr char kNotFound[] = "Service not found.";
inline constexpr char kConsoleBanner[] =
    "TirnVPN Service running in console mode. Press Ctrl+C to stop.";
inline constexpr const char* kUsage[] = {
    "Usage:",
    "  tirnvpn_service --install   Install and start the service",
    "  tirnvpn_service --remove    Stop and remove the service",
    "  tirnvpn_service --console   Run in console mode (debug)",
    "",
    "Note: --install and --remove require admin privileges.",
};
}  // namespace text

}  // namespace tirn::service
