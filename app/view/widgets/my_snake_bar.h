// The messages through which every screen reports a result: one at a time
// at the top of the window (the SnakeBarHost view draws it). A new message
// replaces the one showing at once; each kind stays up for its own time.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QQmlEngine;
class QJSEngine;

namespace tirn {

class MySnakeBar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool showing READ showing NOTIFY showingChanged)
    Q_PROPERTY(QString title READ title NOTIFY messageChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(Kind kind READ kind NOTIFY messageChanged)
    Q_PROPERTY(QColor color READ color NOTIFY messageChanged)
    // Goes up with every message, so the view replays its entrance.
    Q_PROPERTY(int serial READ serial NOTIFY messageChanged)
  public:
    enum class Kind { Info, Success, Warning, Error };
    Q_ENUM(Kind)

    // No default argument: Qt 6.4 builds a QML singleton with a default
    // constructor when it has one, and every engine must get this instance.
    explicit MySnakeBar(QObject* parent);

    Q_INVOKABLE void showInfoSnakeBar(const QString& title, const QString& message);
    Q_INVOKABLE void showSuccessSnakeBar(const QString& title, const QString& message);
    Q_INVOKABLE void showWarningSnakeBar(const QString& title, const QString& message);
    Q_INVOKABLE void showErrorSnakeBar(const QString& title, const QString& message);
    // The kind guessed from the words of the title and the message.
    Q_INVOKABLE void showSnakeBar(const QString& title, const QString& message);
    // Swiped away, or replaced by nothing.
    Q_INVOKABLE void dismiss();

    bool showing() const { return showing_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    Kind kind() const { return kind_; }
    QColor color() const;
    int serial() const { return serial_; }

    static Kind guessKind(const QString& title, const QString& message);
    static std::chrono::milliseconds shownFor(Kind kind);
    static QColor colorOf(Kind kind);

    static MySnakeBar* create(QQmlEngine*, QJSEngine*);

  signals:
    void showingChanged();
    void messageChanged();

  private:
    void show(Kind kind, const QString& title, const QString& message);

    bool showing_ = false;
    QString title_;
    QString message_;
    Kind kind_ = Kind::Info;
    int serial_ = 0;
    QTimer hide_;
};

}  // namespace tirn
