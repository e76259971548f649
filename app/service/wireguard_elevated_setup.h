// What the elevated WireGuard connect writes and runs, as text: the batch
// script (install the tunnel service from the configuration, give it its
// rights, set up the kill switch's fall-backs, reinstall the privileged
// service), the fall-back scripts and the scheduled tasks that run them.
//
// The fall-backs run as the system, so nothing about them may be left to
// interactive users: the scripts live in a folder only administrators can
// write (SYSTEM and Administrators full control, Users read and execute,
// nothing inherited), and the tasks are registered with a descriptor that
// gives interactive users read and execute only (enough to run them). The
// WireGuard configuration folder keeps its own rights: it holds the tunnel's
// private key.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tirn::wireguard {

// Interactive users may read and run the tasks; the system and
// administrators have full control; nothing inherited.
inline constexpr char kTaskSddl[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;IU)";

// ks_on.cmd / ks_off.cmd, line by line.
QStringList killSwitchScriptLines(bool on, const QString& wireguardProgram);
// The task definition that runs `script` as the system on demand.
QString killSwitchTaskXml(bool on, const QString& script);
// As schtasks reads it: UTF-16 with a byte-order mark.
QByteArray taskXmlFile(const QString& xml);

// The files of one elevated connect, all in the temporary folder and all
// deleted afterwards, whatever happened.
struct ElevatedConnectFiles {
    QString script;   // wg_connect.bat
    QString log;      // wg_elevated.log
    QString pending;  // wg_pending.conf, the configuration (private)
    QString killSwitchOn;
    QString killSwitchOff;
    QString taskOn;
    QString taskOff;

    static ElevatedConnectFiles in(const QString& tempFolder);
    QStringList all() const;
};

struct ElevatedConnectPlan {
    ElevatedConnectFiles files;
    QString configFolder;
    QString configFile;
    QString wireguardProgram;
    QString dataFolder;
    QString scriptsFolder;
    QString hostFolder;  // where tirnvpn_service.exe is
};

// The batch script, line by line.
QStringList elevatedConnectScript(const ElevatedConnectPlan& plan);

// The PowerShell text that runs `script` with elevation and waits for it.
QString elevatedRunCommand(const QString& script);

}  // namespace tirn::wireguard
