// The light or dark look of the whole window. The choice is kept in the
// preference "dark_mode"; the views' Theme follows `isDarkMode` at once.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace tirn {

class PreferenceStore;

class ThemeController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY isDarkModeChanged)
  public:
    // Light until `initialize` has read the stored choice.
    explicit ThemeController(PreferenceStore& store, QObject* parent = nullptr);

    bool isDarkMode() const { return isDarkMode_; }
    // Loads "dark_mode" (absent: light).
    void initialize();
    // Stores the choice and switches the running views at once.
    Q_INVOKABLE void setDarkMode(bool value);

    // The process-wide instance, for the QML engine.
    static ThemeController* create(QQmlEngine*, QJSEngine*);

  signals:
    void isDarkModeChanged();

  private:
    void apply(bool value);

    PreferenceStore& store_;
    bool isDarkMode_ = false;
};

}  // namespace tirn
