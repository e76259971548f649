/*
 * Turns a consent question into a QML dialog and a coroutine's result. ask() sets open_ and waits
 * on answered, and answer() resets it and emits that signal.
 */
#include "view/forms/consent_prompt.h"

#include <qcoro/qcorosignal.h>

#include "controller/vpn_data_consent.h"
#include "view/ui_services.h"

namespace tirn {

ConsentPrompt::ConsentPrompt(VpnDataConsent& consent, QObject* parent)
    : QObject(parent), consent_(consent) {
    consent_.setAsker([this] { return ask(); });
}

ConsentPrompt::~ConsentPrompt() {
    // Uninstalled first, so the consent has no way to ask here while the open question is being
    // declined.
    consent_.setAsker({});
    // A question still open gets its answer: no.
    if (open_) answer(false);
}

ConsentPrompt* ConsentPrompt::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().consentPrompt);
}

QString ConsentPrompt::privacyPage() const {
    return consent_.privacyPageUrl();
}

QString ConsentPrompt::termsPage() const {
    return consent_.termsPageUrl();
}

QCoro::Task<bool> ConsentPrompt::ask() {
    open_ = true;
    emit openChanged();
    const bool agreed = co_await qCoro(this, &ConsentPrompt::answered);
    co_return agreed;
}

void ConsentPrompt::answer(bool agreed) {
    if (!open_) return;
    // Reset before the signals, so another answer given from one of their handlers is ignored.
    open_ = false;
    emit openChanged();
    emit answered(agreed);
}

void ConsentPrompt::agree() {
    answer(true);
}

void ConsentPrompt::decline() {
    answer(false);
}

}  // namespace tirn
