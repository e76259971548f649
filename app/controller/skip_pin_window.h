// Whether the application itself has just taken the focus away (a file
// picker, a system prompt during a connect, the PIN and two-factor screens),
// so that getting it back must not raise the PIN lock. Held in memory only:
// a restart always starts with the re-lock on.
//
// Every opening lasts at most 120 s. Closing keeps the window open 3 s more
// (the focus comes back a moment after the dialog goes), unless a newer
// opening holds it longer. Time comes from an injectable clock, so tests
// move it by hand.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace tirn {

class SkipPinWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kLongest{120};
    static constexpr std::chrono::seconds kCloseDelay{3};

    explicit SkipPinWindow(Clock clock = {}, QObject* parent = nullptr);

    // True while a window is open; what the shell asks when the focus
    // comes back.
    bool active() const;

    // Opens a window for at most 120 s from now.
    Q_INVOKABLE void open();
    // Closes it 3 s from now, unless an opening since holds it longer.
    Q_INVOKABLE void close();
    // Closes it at once.
    Q_INVOKABLE void closeNow();

  signals:
    void activeChanged();

  private:
    void holdUntil(std::chrono::steady_clock::time_point end);
    void recheck();

    Clock clock_;
    std::chrono::steady_clock::time_point until_{};
    bool reported_ = false;
    QTimer expiry_;
};

}  // namespace tirn
