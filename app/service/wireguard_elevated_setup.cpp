/*
 * Builds, as text, what one elevated connect needs: the batch script, the two kill switch scripts
 * and the task definitions that run them. Apart from the configuration and the rights it names,
 * the batch script works from files in the temporary folder, so those have to be written before it
 * runs. It copies the kill switch scripts into their own folder and registers the tasks from their
 * XML. Nothing here touches the disk or starts a process; the functions only return strings, lists
 * and bytes.
 */
#include "service/wireguard_elevated_setup.h"

#include <QDir>

#include "protocol/kill_switch_rules.h"
#include "protocol/service_protocol.h"
#include "service/elevation_tracker.h"
#include "service/wireguard_installation.h"
#include "service/wireguard_paths.h"

namespace tirn::wireguard {

namespace {

namespace ks = protocol::kill_switch;

// The rules both scripts remove first, in order.
constexpr const char* kScriptDeletes[] = {
    "AllowVPN",       "AllowLocal", "AllowDNS", "AllowDHCP", "AllowWG", ks::kAllowWireGuardProgram,
    ks::kAllowVpnCore};

// The scripts are written in UTF-8: paths under a user's folder may hold
// any character.
constexpr char kUtf8CodePage[] = "chcp 65001 >nul";

// Nothing inside the path is escaped; a Windows file name cannot contain a double quote.
QString quoted(const QString& path) {
    return QLatin1Char('"') + path + QLatin1Char('"');
}

// Outside quotes the command interpreter reads ( and ) itself.
QString caretEscaped(QString text) {
    text.replace(QLatin1Char('('), QLatin1String("^("));
    text.replace(QLatin1Char(')'), QLatin1String("^)"));
    return text;
}

QString xmlEscaped(QString text) {
    // The ampersand has to be replaced first. Done last, it would also change the entities made by
    // the other lines, turning "&lt;" into "&amp;lt;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return text;
}

// The slash becomes a backslash on Windows, where command-line tools may read a forward slash as
// the start of a switch.
QString join(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
}

}  // namespace

QStringList killSwitchScriptLines(bool on, const QString& wireguardProgram) {
    QStringList lines = {QStringLiteral("@echo off"), QLatin1String(kUtf8CodePage)};
    // Old rules go first in both directions, so switching on twice does not pile up copies.
    // Deleting a rule that does not exist is an expected failure, hence the discarded output.
    for (const char* rule : kScriptDeletes)
        lines << QLatin1String(ks::kDeleteRule) + QLatin1String(ks::kRulePrefix) +
                     QLatin1String(rule) + QStringLiteral(" >nul 2>&1");
    if (on) {
        for (const ks::Rule& rule : ks::kBaseRules)
            lines << QLatin1String(ks::kAddRule) + QLatin1String(ks::kRulePrefix) +
                         QLatin1String(rule.name) + QLatin1Char(' ') + QLatin1String(rule.body);
        // The program path is known only at run time, so this rule is put together here instead of
        // coming from the base rules. Its name is also in kScriptDeletes; a rule added under a new
        // name needs an entry there, or switching off leaves it behind.
        lines << QLatin1String(ks::kAddRule) + QLatin1String(ks::kRulePrefix) +
                     QLatin1String(ks::kAllowWireGuardProgram) + QLatin1Char(' ') +
                     QLatin1String(ks::kProgramRuleBody) + quoted(wireguardProgram);
    }
    // The policy comes last, so that when switching on the allow rules are already in place before
    // it changes.
    lines << QLatin1String(on ? ks::kPolicyBlock : ks::kPolicyAllow);
    return lines;
}

QString killSwitchTaskXml(bool on, const QString& script) {
    // S-1-5-18 is the system account, written as a SID so that it does not depend on the language
    // of Windows. Queue makes a second start wait for the running one, PT5M ends a run after five
    // minutes, and the battery settings let the task run on a laptop without mains power. The
    // script path is put in quotes first and then XML-escaped, so the quotes reach the file as
    // &quot;. The descriptor has no characters that XML reserves.
    const QStringList lines = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
        QStringLiteral("<Task version=\"1.2\" "
                       "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"),
        QStringLiteral("  <RegistrationInfo>"),
        QStringLiteral("    <Description>TirnVPN kill switch %1</Description>")
            .arg(on ? QStringLiteral("on") : QStringLiteral("off")),
        QStringLiteral("    <SecurityDescriptor>%1</SecurityDescriptor>")
            .arg(QLatin1String(kTaskSddl)),
        QStringLiteral("  </RegistrationInfo>"),
        QStringLiteral("  <Principals>"),
        QStringLiteral("    <Principal id=\"System\">"),
        QStringLiteral("      <UserId>S-1-5-18</UserId>"),
        QStringLiteral("      <RunLevel>HighestAvailable</RunLevel>"),
        QStringLiteral("    </Principal>"),
        QStringLiteral("  </Principals>"),
        QStringLiteral("  <Settings>"),
        QStringLiteral("    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>"),
        QStringLiteral("    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"),
        QStringLiteral("    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"),
        QStringLiteral("    <AllowStartOnDemand>true</AllowStartOnDemand>"),
        QStringLiteral("    <ExecutionTimeLimit>PT5M</ExecutionTimeLimit>"),
        QStringLiteral("    <Enabled>true</Enabled>"),
        QStringLiteral("  </Settings>"),
        QStringLiteral("  <Actions Context=\"System\">"),
        QStringLiteral("    <Exec>"),
        QStringLiteral("      <Command>cmd.exe</Command>"),
        QStringLiteral("      <Arguments>/c %1</Arguments>").arg(xmlEscaped(quoted(script))),
        QStringLiteral("    </Exec>"),
        QStringLiteral("  </Actions>"),
        QStringLiteral("</Task>"),
    };
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

// The declaration in the XML text says UTF-16, so the bytes written have to be UTF-16 as well;
// saving the string as UTF-8 would contradict it.
QByteArray taskXmlFile(const QString& xml) {
    QByteArray bytes("\xff\xfe", 2);  // UTF-16 little endian
    const char16_t* units = reinterpret_cast<const char16_t*>(xml.utf16());
    for (qsizetype i = 0; i < xml.size(); ++i) {
        // Low byte first, to match the byte-order mark: "A" (0x0041) is written as 41 00. A
        // character outside the basic plane is already two units in the string, and both are
        // written in turn.
        bytes.append(char(units[i] & 0xff));
        bytes.append(char(units[i] >> 8));
    }
    return bytes;
}

ElevatedConnectFiles ElevatedConnectFiles::in(const QString& tempFolder) {
    const auto at = [&tempFolder](const char* name) {
        return join(tempFolder, QLatin1String(name));
    };
    // The values fill the struct by position, so their order has to follow the declaration order
    // of the fields: script, log, pending, the two scripts, the two tasks.
    return {at("wg_connect.bat"),    at("wg_elevated.log"), at("wg_pending.conf"),
            at("wg_ks_on.cmd"),      at("wg_ks_off.cmd"),   at("wg_ks_on_task.xml"),
            at("wg_ks_off_task.xml")};
}

QStringList ElevatedConnectFiles::all() const {
    // Written out by hand: a new field has to be added here too, or a caller that goes through
    // this list, for example to delete the files, will miss it.
    return {script, log, pending, killSwitchOn, killSwitchOff, taskOn, taskOff};
}

QStringList elevatedConnectScript(const ElevatedConnectPlan& plan) {
    const ElevatedConnectFiles& f = plan.files;
    const QString log = quoted(f.log);
    // 2>&1 has to follow the file redirection, so that errors go to the log as well. The leading
    // space keeps a digit at the end of a command from being read as a stream number.
    const QString append = QStringLiteral(" >> ") + log + QStringLiteral(" 2>&1");
    const QString program = quoted(plan.wireguardProgram);
    const QString scripts = quoted(plan.scriptsFolder);
    // Two pings to the local machine are sent about a second apart, which makes a wait of roughly
    // one second. It gives Windows time to finish removing the old tunnel service before one with
    // the same name is installed, and to settle the new one before its rights are set.
    const QString pause = QStringLiteral("ping 127.0.0.1 -n 2 >nul");
    // The order matters. The configuration is copied before the service that reads it is
    // installed, and the service has to exist before sc sdset. WireGuard names a tunnel after its
    // configuration file, so the base name of configFile has to match kTunnelName, or the
    // uninstall step addresses another tunnel. The scripts folder is removed, recreated and given
    // its rights before the scripts are copied in. Carets go only on text outside quotes, as
    // inside quotes they would be taken literally: (OI) is written ^(OI^).
    QStringList lines = {
        QStringLiteral("@echo off"),
        QLatin1String(kUtf8CodePage),
        QStringLiteral("echo [%date% %time%] Starting elevated connect> ") + log,
        // The configuration, into WireGuard's folder with that folder's rights.
        QStringLiteral("if not exist ") + quoted(plan.configFolder) + QStringLiteral(" mkdir ") +
            quoted(plan.configFolder),
        QStringLiteral("copy /y ") + quoted(f.pending) + QLatin1Char(' ') +
            quoted(plan.configFile) + append,
        // The tunnel service, from that file.
        program + QStringLiteral(" /uninstalltunnelservice ") +
            quoted(QLatin1String(protocol::kTunnelName)) + QStringLiteral(" >nul 2>&1"),
        pause,
        program + QStringLiteral(" /installtunnelservice ") + quoted(plan.configFile) + append,
        QStringLiteral("echo installtunnelservice exit=%errorlevel%>> ") + log,
        pause,
        QStringLiteral("sc sdset ") + quoted(tunnelServiceName()) + QLatin1Char(' ') +
            caretEscaped(QLatin1String(kTunnelServiceSddl)) + append,
        QStringLiteral("echo sc_sdset exit=%errorlevel%>> ") + log,
        // The kill switch's fall-backs: a fresh folder only administrators
        // can change, whatever was there before.
        QStringLiteral("if not exist ") + quoted(plan.dataFolder) + QStringLiteral(" mkdir ") +
            quoted(plan.dataFolder),
        QStringLiteral("if exist ") + scripts + QStringLiteral(" rmdir /s /q ") + scripts,
        QStringLiteral("mkdir ") + scripts,
        QStringLiteral("icacls ") + scripts + QStringLiteral(" /setowner *S-1-5-32-544") + append,
        QStringLiteral("icacls ") + scripts +
            caretEscaped(QStringLiteral(" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F "
                                        "*S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX")) +
            append,
        QStringLiteral("echo scripts_folder exit=%errorlevel%>> ") + log,
        QStringLiteral("copy /y ") + quoted(f.killSwitchOn) + QLatin1Char(' ') +
            quoted(join(plan.scriptsFolder, killSwitchScriptName(true))) + append,
        QStringLiteral("copy /y ") + quoted(f.killSwitchOff) + QLatin1Char(' ') +
            quoted(join(plan.scriptsFolder, killSwitchScriptName(false))) + append,
        QStringLiteral("schtasks /Create /F /TN ") + killSwitchTask(true) +
            QStringLiteral(" /XML ") + quoted(f.taskOn) + append,
        QStringLiteral("schtasks /Create /F /TN ") + killSwitchTask(false) +
            QStringLiteral(" /XML ") + quoted(f.taskOff) + append,
        QStringLiteral("echo ks_tasks_done>> ") + log,
    };
    // The block takes the plain log path, not the quoted form used above. It comes last, after the
    // tunnel and the kill switch tasks have been dealt with.
    lines << serviceInstallBlock(plan.hostFolder, f.log);
    return lines;
}

// Two layers of quoting: double quotes for cmd, so that a path with spaces stays one argument,
// then single quotes for PowerShell. C:\it's\a.bat becomes '"C:\it''s\a.bat"'.
QString elevatedRunCommand(const QString& script) {
    return QStringLiteral(
               "Start-Process cmd -Verb RunAs -Wait -WindowStyle Hidden -ArgumentList "
               "'/c',") +
           psQuoted(quoted(script));
}

}  // namespace tirn::wireguard
