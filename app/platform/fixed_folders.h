// The fixed folders of the Windows product and where they are on Linux, so
// the engines name Windows paths once and run unchanged here.
//
//   C:\ProgramData\TirnVPN     $TIRNVPN_DATA_DIR (default /var/lib/tirnvpn)
//   program folder             $TIRNVPN_PROGRAM_DIR, else the running program's folder
//   C:\Program Files           $TIRNVPN_PROGRAM_FILES_DIR (default /opt)
//   C:\Program Files (x86)     the same
//   %LOCALAPPDATA%             $LOCALAPPDATA, else $XDG_DATA_HOME; the temporary folder
//                              when neither is set
#pragma once

#include <QString>

namespace tirn::folders {

QString programData();  // C:\ProgramData\TirnVPN
QString programFolder();
QString localAppData();  // empty when the variable is not set
QString tempFolder();
// The per-user application-support folder.
QString appSupport();

// A Windows path written with the fixed folders above, as a path of this
// system. Other paths are returned with "\" turned into the native separator.
QString native(const QString& windowsPath);

}  // namespace tirn::folders
