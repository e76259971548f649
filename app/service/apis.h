#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

#include <qcoro/qcorotask.h>

namespace tirn::APIs {

// The machine's public address from the first echo service that answers
// with something that looks like an address; "" when none does.
QCoro::Task<QString> getPublicIpAddress();
QCoro::Task<QString> getPublicIpAddress(QStringList services, std::chrono::milliseconds perService);

}  // namespace tirn::APIs
