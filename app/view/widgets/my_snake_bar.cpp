/*
 * Keeps one message, its kind and the timer that takes it down. The four named calls fix the kind
 * and showSnakeBar guesses it from the text; all of them end in show, which replaces the message
 * and restarts the timer. The timer ends it through dismiss, which views can call too. Colour and
 * time come from one table.
 */
#include "view/widgets/my_snake_bar.h"

#include <array>

#include "view/ui_services.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;
using Kind = MySnakeBar::Kind;

struct KindStyle {
    Kind kind;
    const char* color;
    std::chrono::milliseconds shownFor;
};

constexpr std::array<KindStyle, 4> kKinds = {{
    {Kind::Info, "#38C6BE", 3s},
    {Kind::Success, "#10B981", 3s},
    {Kind::Warning, "#F59E0B", 3s},
    {Kind::Error, "#EF4444", 4s},
}};

// Each Kind needs its row in kKinds: getting past the loop is undefined behaviour.
const KindStyle& styleOf(Kind kind) {
    for (const KindStyle& s : kKinds)
        if (s.kind == kind) return s;
    Q_UNREACHABLE();
}

// Plain substring search over the lower-cased "title message": a longer word
// that contains a listed one matches too. Error words are tried first.
constexpr const char* kErrorWords[] = {
    "error",     "failed",       "failure",  "invalid", "unable",    "could not", "couldn't",
    "cannot",    "can't",        "denied",   "expired", "incorrect", "wrong",     "not found",
    "not match", "do not match", "mismatch", "blocked", "try again"};
constexpr const char* kSuccessWords[] = {"success", "successfully", "saved",     "updated",
                                         "copied",  "enabled",      "activated", "verified",
                                         "sent",    "changed",      "restored",  "welcome"};

// The words must be in lower case, since the search is case-sensitive and the text has been
// lower-cased.
template <std::size_t N>
bool containsAny(const QString& text, const char* const (&words)[N]) {
    for (const char* word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

}  // namespace

MySnakeBar::MySnakeBar(QObject* parent) : QObject(parent) {
    hide_.setSingleShot(true);
    connect(&hide_, &QTimer::timeout, this, &MySnakeBar::dismiss);
}

MySnakeBar::Kind MySnakeBar::guessKind(const QString& title, const QString& message) {
    // The space lets a phrase span both parts: title "Not" with message "found" matches "not
    // found". "Saved, but sync failed" has words of both lists and is an Error; no text gives a
    // Warning.
    const QString text = (title + u' ' + message).toLower();
    if (containsAny(text, kErrorWords)) return Kind::Error;
    if (containsAny(text, kSuccessWords)) return Kind::Success;
    return Kind::Info;
}

std::chrono::milliseconds MySnakeBar::shownFor(Kind kind) {
    return styleOf(kind).shownFor;
}

QColor MySnakeBar::colorOf(Kind kind) {
    return QColor(QLatin1String(styleOf(kind).color));
}

QColor MySnakeBar::color() const {
    return colorOf(kind_);
}

void MySnakeBar::showInfoSnakeBar(const QString& title, const QString& message) {
    show(Kind::Info, title, message);
}
void MySnakeBar::showSuccessSnakeBar(const QString& title, const QString& message) {
    show(Kind::Success, title, message);
}
void MySnakeBar::showWarningSnakeBar(const QString& title, const QString& message) {
    show(Kind::Warning, title, message);
}
void MySnakeBar::showErrorSnakeBar(const QString& title, const QString& message) {
    show(Kind::Error, title, message);
}
void MySnakeBar::showSnakeBar(const QString& title, const QString& message) {
    show(guessKind(title, message), title, message);
}

void MySnakeBar::show(Kind kind, const QString& title, const QString& message) {
    kind_ = kind;
    title_ = title;
    message_ = message;
    ++serial_;
    emit messageChanged();
    // Starting a running timer begins its time anew: an info at 0 s followed by an error at 2 s
    // goes down at 6 s, not at 3 s.
    hide_.start(shownFor(kind));
    if (!showing_) {
        showing_ = true;
        emit showingChanged();
    }
}

// The text and kind stay as they were, so a view can still draw them while the bar leaves.
void MySnakeBar::dismiss() {
    hide_.stop();
    if (!showing_) return;
    showing_ = false;
    emit showingChanged();
}

MySnakeBar* MySnakeBar::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().snakeBar);
}

}  // namespace tirn
