// The one way an outside address leaves the application: on a user's action
// it is handed to the system's browser, mail or phone program, and only when
// it is an https, mailto or tel address. Anything else (http, file, custom
// schemes, an address with a user name or password in it) is refused with a
// message, so no screen can open a local file or program through a link.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>
#include <functional>

class QQmlEngine;
class QJSEngine;

namespace tirn {

class MySnakeBar;

class LinkOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
  public:
    enum class Verdict { Open, NotAllowed, Empty };
    using Launcher = std::function<bool(const QUrl&)>;

    // `snakeBar` reports refusals (may be null); `launcher` defaults to the
    // system's (QDesktopServices).
    LinkOpener(MySnakeBar* snakeBar, QObject* parent);

    static Verdict check(const QUrl& url);
    // Opens `address` when allowed; reports and returns false otherwise.
    Q_INVOKABLE bool open(const QString& address);

    void setLauncher(Launcher launcher) { launcher_ = std::move(launcher); }

    static LinkOpener* create(QQmlEngine*, QJSEngine*);

  private:
    MySnakeBar* snakeBar_;
    Launcher launcher_;
};

}  // namespace tirn
