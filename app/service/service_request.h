// A service request line built from the shared protocol's verbs, on the
// application's side: "VERB|field|field...".
#pragma once

#include <QString>

#include "protocol/service_protocol.h"

namespace tirn {

// The fields are passed one by one, never as a braced list: GCC 12
// miscompiles a braced list inside a co_await expression ("array used as
// initializer"), and requests are mostly built right where they are sent.
template <typename... Fields>
QString serviceRequest(const char* verb, const Fields&... fields) {
    QString line = QString::fromLatin1(verb);
    ((line += QLatin1Char(protocol::kFieldSeparator), line += fields), ...);
    return line;
}

}  // namespace tirn
