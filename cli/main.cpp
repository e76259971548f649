// `tirnvpn`: the command-line front end over the application's controller.
#include <unistd.h>
#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "cli_session.h"
#include "commands.h"
#include "exit_codes.h"

namespace {

// Holds its own copy of the options across the awaits; the session and the output are main()'s
// locals and outlive the event loop that resumes it.
QCoro::Task<> runAndQuit(tirn::cli::Session* session, tirn::cli::Options options,
                         tirn::cli::Output* output) {
    const int code = co_await tirn::cli::runCommand(*session, std::move(options), *output);
    // Closing is awaited too, so it has to come before exit() stops the event loop.
    co_await session->close();
    QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tirnvpn"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    bool json = false;
    QString error;
    const tirn::cli::Options options =
        tirn::cli::parseOptions(app.arguments().mid(1), &json, &error);
    if (!error.isEmpty()) {
        err << "tirnvpn: " << error << "\n" << tirn::cli::usage();
        return tirn::cli::kUsage;
    }
    tirn::cli::Output output{out, err, json, isatty(STDIN_FILENO) != 0};
    tirn::cli::Session session;
    QCoro::Task<> run;
    // exit() has no effect before exec() runs, so the command starts from inside the loop; one
    // that finished at once would otherwise leave exec() waiting for ever.
    QTimer::singleShot(0, &app, [&] { run = runAndQuit(&session, options, &output); });
    const int code = app.exec();
    out.flush();
    err.flush();
    return code;
}
