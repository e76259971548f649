// The commands of `tirnvpn`. Each reads its arguments, drives the session's
// controller and prints plain text (or one JSON document with --json), and
// gives an exit code from exit_codes.h.
#pragma once

#include <QStringList>
#include <QTextStream>

#include <qcoro/qcorotask.h>

namespace tirn::cli {

class Session;

struct Output {
    QTextStream& out;  // results
    QTextStream& err;  // progress, messages and errors
    bool json = false;
    bool interactive = false;  // stdin is a terminal: questions may be asked
};

struct Options {
    QString command;
    QStringList positional;
    QString protocol;    // connect --protocol
    bool watch = false;  // status --watch
    bool acceptDataNotice = false;
    int timeoutSeconds = 120;  // connect: the wait for "connected"
    // connect --hops ID,ID[,ID]: the multi-hop chain, stored as the settings
    // screen stores it; "off" turns multi-hop off.
    QString hops;
};

// Parses the command line (without the program name). Usage errors give a
// message in `error`.
Options parseOptions(const QStringList& args, bool* json, QString* error);
QString usage();

QCoro::Task<int> runCommand(Session& session, Options options, Output& output);

}  // namespace tirn::cli
