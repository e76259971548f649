// The rotation screen's choice: one of the fixed intervals, read from and
// written to the controller's "rotationIntervalMinutes" at once.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace tirn {

class RotationChoice : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY selectedChanged)
    Q_PROPERTY(int selectedMinutes READ selectedMinutes NOTIFY selectedChanged)
    // The offered intervals in minutes, in the screen's order.
    Q_PROPERTY(QVariantList intervals READ intervals CONSTANT)
  public:
    static constexpr int kIntervals[] = {5, 10, 15};
    static constexpr int kDefault = 10;

    explicit RotationChoice(QObject* parent = nullptr) : QObject(parent) {}

    QObject* controller() const { return controller_; }
    void setController(QObject* controller);
    int selectedMinutes() const { return selected_; }
    static QVariantList intervals();

    // A stored interval as the screen shows it: one of the offered ones,
    // anything else 10.
    static int normalized(int minutes);
    Q_INVOKABLE static QString description(int minutes);
    Q_INVOKABLE void select(int minutes);

  signals:
    void selectedChanged();

  private:
    QPointer<QObject> controller_;
    int selected_ = kDefault;
};

}  // namespace tirn
