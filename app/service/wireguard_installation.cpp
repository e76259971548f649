/*
 * Finds the folder WireGuard runs from and, when its programs are missing, downloads and runs the
 * installer. The folder is looked up once and remembered, so it has to be forgotten after an
 * installation before the programs are looked for again. ensureWireGuard ties the steps together
 * as a coroutine: download through PowerShell, signature check on a worker thread, elevated run,
 * short wait, new lookup. Cancellation is tested after the waits, and each way out past the first
 * check removes the installer file.
 */
#include "service/wireguard_installation.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "platform/fixed_folders.h"
#include "platform/installer_signature.h"
#include "platform/process_runner.h"
#include "service/wireguard_paths.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"

namespace tirn::wireguard {

namespace {

QString join(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + name);
}

// Only wireguard.exe decides which folder is chosen; wg.exe is tested later, in installed().
bool holdsWireGuard(const QString& folder) {
    return QFile::exists(join(folder, QStringLiteral("wireguard.exe")));
}

platform::SignatureCheck checkSignature(const QString& file, const QString& subject) {
#ifdef Q_OS_WIN
    // The wide form keeps characters that the system's 8-bit code page cannot hold; other
    // platforms take the file name in its local encoding.
    const std::filesystem::path path(file.toStdWString());
#else
    const std::filesystem::path path(QFile::encodeName(file).toStdString());
#endif
    return platform::verify_installer_signature(path, subject.toStdString());
}

}  // namespace

QString psQuoted(const QString& text) {
    QString quoted = text;
    // In a single-quoted PowerShell string a dollar sign is plain text and an apostrophe is
    // written twice: it's becomes 'it''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString WireguardInstallation::folder() {
    // The first answer is kept, so the search and its log line happen once until the folder is
    // forgotten. A copy bundled with the application wins over one beside the program, and that
    // over the system's.
    if (folder_) return *folder_;
    const QString app = QDir::toNativeSeparators(folders::programFolder());
    const QString bundled = join(app, QStringLiteral("wireguard"));
    const QString system =
        QDir::toNativeSeparators(folders::native("C:\\Program Files\\WireGuard"));
    if (holdsWireGuard(bundled)) {
        log::wg(QStringLiteral("Using bundled WireGuard from ") + bundled);
        folder_ = bundled;
    } else if (holdsWireGuard(app)) {
        log::wg(QStringLiteral("Using WireGuard from app dir ") + app);
        folder_ = app;
    } else if (holdsWireGuard(system)) {
        log::wg(QStringLiteral("Using system WireGuard from ") + system);
        folder_ = system;
    } else {
        log::wg(QStringLiteral("WireGuard not found anywhere"));
        // The standard folder is remembered even though nothing is there, so the paths built from
        // it are never empty. installed() then reports false because the files are missing.
        folder_ = system;
    }
    return *folder_;
}

QString WireguardInstallation::wireguardExe() {
    return join(folder(), QStringLiteral("wireguard.exe"));
}

QString WireguardInstallation::wgExe() {
    return join(folder(), QStringLiteral("wg.exe"));
}

bool WireguardInstallation::installed() {
    return QFile::exists(wireguardExe()) && QFile::exists(wgExe());
}

QString installerFile() {
    return join(tempFolder(), QStringLiteral("wireguard-installer.exe"));
}

QString downloadScript(const QString& url, const QString& file) {
    // Both values are passed to a single arg() call, which fills the places in one pass. With
    // chained calls a percent sequence in the address, such as %20, could be taken for a place
    // marker. The last statement prints the word that ensureWireGuard looks for in the output.
    return QStringLiteral(
               "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
               "Invoke-WebRequest -Uri %1 -OutFile %2 -UseBasicParsing; "
               "if (Test-Path %2) { \"OK\" } else { \"FAIL\" }")
        .arg(psQuoted(url), psQuoted(file));
}

// The parameters are taken by value because a coroutine outlives the call that starts it:
// references to a caller's locals could dangle after the first co_await.
QCoro::Task<bool> ensureWireGuard(std::shared_ptr<WireguardInstallation> installation,
                                  InstallTimings timings, CancelToken cancel) {
    if (installation->installed()) co_return true;
    const QString file = installerFile();
    try {
        log::wg(QStringLiteral("WireGuard not installed, downloading..."));
        const QString url = AppSettings::instance().wireguardInstallerUrl();
        const ProcessResult download =
            co_await runPsSilent(downloadScript(url, file), timings.downloadLimit);
        if (cancel.isCancelled()) {
            QFile::remove(file);
            co_return false;
        }
        // A search rather than a comparison, as PowerShell ends its output with a line break. A
        // run without that word counts as a failed download.
        if (!download.stdoutText.contains(QLatin1String("OK"))) {
            log::wg(QStringLiteral("Download failed: ") + download.stdoutText.trimmed());
            QFile::remove(file);
            co_return false;
        }
        // Nothing downloaded runs unless its signature names the publisher.
        const QString subject = AppSettings::instance().wireguardSignerSubject();
        // The check reads the file, so it runs on the thread pool and the calling thread stays
        // free while it is awaited. QtConcurrent::run copies its arguments, so the worker does not
        // depend on the locals here.
        QFuture<platform::SignatureCheck> checking =
            QtConcurrent::run(checkSignature, file, subject);
        const platform::SignatureCheck check = co_await checking;
        // Cancellation is tested again because it may have come during the check; in that case
        // nothing is logged and the installer is not started.
        if (!check.trusted || cancel.isCancelled()) {
            if (!check.trusted)
                log::wg(QStringLiteral("Installer signature refused: ") +
                        QString::fromStdString(check.reason));
            QFile::remove(file);
            co_return false;
        }
        log::wg(QStringLiteral("Installing WireGuard (one-time UAC)..."));
        // A time-out counts as a failed run: WireGuard is simply not there.
        co_await runPsSilent(
            QStringLiteral("Start-Process -FilePath %1 -Verb RunAs -Wait").arg(psQuoted(file)),
            timings.installerRunLimit);
        co_await sleepUnlessCancelled(timings.settle, cancel);
        QFile::remove(file);
        // Without this, installed() would go on testing the folder remembered before the
        // installation. It is done even after a cancel, so a later call can find what the
        // installer put in place.
        installation->forget();
        // A cancelled call reports false even if WireGuard is now installed.
        co_return !cancel.isCancelled() && installation->installed();
    } catch (const std::exception& e) {
        // A std::exception from any step above becomes a log line and false, so the caller handles
        // it like any other failure.
        log::wg(QStringLiteral("Install error: ") + QString::fromUtf8(e.what()));
        QFile::remove(file);
        co_return false;
    }
}

}  // namespace tirn::wireguard
