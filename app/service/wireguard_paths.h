// Where the WireGuard engine's files and programs are. Windows paths on
// Windows; on Linux the same layout under the fixed folders' stand-ins
// (platform/fixed_folders), so the engine runs unchanged against the tool
// stand-ins.
#pragma once

#include <QString>

namespace tirn::wireguard {

// "WireGuardTunnel$TirnVPN": the tunnel service WireGuard installs.
QString tunnelServiceName();

// The rights given to the tunnel service: interactive users may query,
// start and stop it; administrators have full control.
inline constexpr char kTunnelServiceSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPDTLOCRRC;;;"
    "IU)";

// WireGuard's configuration folder (SYSTEM and administrators only):
// %ProgramData%\WireGuard\Configurations; Linux: "WireGuard/Configurations"
// beside the data folder, where the service looks for it too.
QString configFolder();
// The tunnel's configuration in it, "TirnVPN.conf".
QString configFile();
// The configuration the application hands the service: readable by this
// user (and the system) only, in the user's own application folder.
QString privateConfigFile();
// %TEMP% (Linux: the temporary folder).
QString tempFolder();
// C:\ProgramData\TirnVPN.
QString dataFolder();
// The kill switch's fall-back scripts: writable by administrators only.
QString scriptsFolder();
QString killSwitchScriptName(bool on);  // ks_on.cmd, ks_off.cmd
QString killSwitchScript(bool on);      // in scriptsFolder()
// The scheduled tasks that run the scripts as the system.
QString killSwitchTask(bool on);  // TirnVPN_KillSwitchOn, TirnVPN_KillSwitchOff

}  // namespace tirn::wireguard
