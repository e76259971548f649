// The application's client of the service pipe: one request and one reply
// per call, on a worker thread, so the caller's thread is never blocked.
#pragma once

#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

// Sends `command` and returns the first line of the reply, trimmed; none on
// any failure. The exchange's deadline is `timeout` from this call, however
// long the job waits for a free worker; the caller waits for the worker at
// most timeout + 2 s, and a job still queued when the caller stops waiting
// never reaches the service.
QCoro::Task<std::optional<QString>> sendTirnServiceCommand(QString command,
                                                           std::chrono::milliseconds timeout);

// The first line of raw reply bytes, decoded as UTF-8 and trimmed.
QString firstReplyLine(const std::string& raw);

}  // namespace tirn
