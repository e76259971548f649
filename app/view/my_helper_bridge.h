// The helpers of MyHelper that views need, as the QML singleton "MyHelper".
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tirn {

class MyHelperBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MyHelper)
    QML_SINGLETON
  public:
    using QObject::QObject;
    // An icon path of the backend's records as an absolute address; empty
    // for an empty path.
    Q_INVOKABLE QString buildIconUrl(const QString& path) const;
};

}  // namespace tirn
