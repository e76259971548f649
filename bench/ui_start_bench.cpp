// One cold start of a window, for bench/ui_start_bench.sh: `bare` shows a
// plain Qt Quick window (a rectangle); `app` does the application's start-up
// (AppMain over a fresh documents folder, signed in) and shows the main
// frame. Prints the time from the process's start to the first frame drawn
// and the resident memory a moment after it, then ends:
//   first_frame_ms=123.4 rss_kb=45678
#include <unistd.h>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <ctime>
#include <memory>

#include "controller/pref.h"
#include "main.h"
#include "view/ui_services.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

namespace {

// Milliseconds since this process started (from /proc, so the dynamic
// loader's work counts too).
double sinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();  // field 22 overall
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double hz = double(sysconf(_SC_CLK_TCK));
    return (now.tv_sec + now.tv_nsec / 1e9 - startTicks / hz) * 1000.0;
}

long residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const bool bare = argc > 1 && qstrcmp(argv[1], "bare") == 0;
    QTemporaryDir state;
    std::unique_ptr<tirn::AppMain> application;
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1000, 720);
    if (bare) {
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\nRectangle { color: \"white\" }", QUrl());
        view.setContent(QUrl(), &component, component.create());
    } else {
        qputenv("TIRNVPN_KEY_FILE", state.filePath("key").toUtf8());
        // Nothing answers here: the start-up's requests fail fast.
        qputenv("TIRNVPN_API_BASE", "https://127.0.0.1:9/");
        application = std::make_unique<tirn::AppMain>(state.filePath("documents"));
        application->preferences().set(tirn::pref::bearer_token, QStringLiteral("bench"));
        application->attach(*view.engine());
        view.setSource(tirn::ui::moduleFile(QStringLiteral("screens/MainShellRoute.qml")));
    }
    if (view.status() == QQuickView::Error) return 1;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
        static bool first = true;
        if (!first) return;
        first = false;
        const double ms = sinceProcessStart();
        // Memory once the first frame's work has settled.
        QTimer::singleShot(500, &app, [ms] {
            std::printf("first_frame_ms=%.1f rss_kb=%ld\n", ms, residentKb());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    view.show();
    return app.exec();
}
