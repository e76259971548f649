// The application's client of the service pipe: one request and one reply
// per call, on a worker thread, so the caller's thread is never blocked.
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

// Sends `command` and returns the first line of the reply, trimmed; none on
// any failure. The exchange has `timeout` as its deadline; the caller waits
// for the worker at most timeout + 2 s.
QCoro::Task<std::optional<QString>> sendTirnServiceCommand(QString command,
                                                           std::chrono::milliseconds timeout);

// The first line of raw reply bytes, decoded as UTF-8 and trimmed.
QString firstReplyLine(const std::string& raw);

}  // namespace tirn
