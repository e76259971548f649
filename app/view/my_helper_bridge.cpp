/*
 * Passes an icon address to QML, with no result becoming empty.
 */
#include "view/my_helper_bridge.h"

#include "utils/my_helper.h"

namespace tirn {

QString MyHelperBridge::buildIconUrl(const QString& path) const {
    return MyHelper::buildIconUrl(path).value_or(QString());
}

}  // namespace tirn
