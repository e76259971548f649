// The application's one font family, "outfit" (SIL Open Font License, shipped
// in the QML module under fonts/), in its three weights at size 16. Screens
// derive their text styles from these by changing size and colour.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>

namespace tirn {

class MyFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont outfitRegular READ outfitRegular CONSTANT)
    Q_PROPERTY(QFont outfitMedium READ outfitMedium CONSTANT)
    Q_PROPERTY(QFont outfitBold READ outfitBold CONSTANT)
  public:
    using QObject::QObject;

    // Adds the three weights to the application's fonts (once; needs the
    // GUI application) and makes the regular weight the default font. False
    // when a file did not load: its text falls back to a system font.
    static bool load();

    static QFont outfitRegular();  // 400
    static QFont outfitMedium();   // 500
    static QFont outfitBold();     // 700
};

}  // namespace tirn
