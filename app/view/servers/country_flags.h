// The two-letter code of a country name, shown for a flag whose picture is
// not cached (yet): a fixed table of English names and aliases.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tirn {

class CountryFlags : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
  public:
    using QObject::QObject;

    // ISO 3166-1 alpha-2 code of a name in the table ("" when not in it).
    Q_INVOKABLE static QString isoCode(const QString& country);
};

}  // namespace tirn
