/*
 * Writes an area's message to Qt's info log behind its tag.
 */
#include "utils/app_log.h"

namespace tirn {

void AreaLog::operator()(const QString& message) const {
    // Without noquote a QString is printed in quotes with its backslashes doubled.
    qInfo().noquote() << tag_ << message;
}

}  // namespace tirn
