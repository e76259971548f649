/*
 * Decides whether the user has agreed, asking through the installed dialog when no consent is
 * stored, and builds the notice's links. The first caller runs the dialog; callers that arrive
 * meanwhile wait for the answered signal.
 */
#include "controller/vpn_data_consent.h"

#include <qcoro/qcorosignal.h>

#include "controller/pref.h"
#include "utils/app_settings.h"

namespace tirn {

namespace {

QString pageOf(QString site, const char* path) {
    if (!site.endsWith(QLatin1Char('/'))) site += QLatin1Char('/');
    return site + QLatin1String(path);
}

}  // namespace

VpnDataConsent::VpnDataConsent(PreferenceStore& store, QString website, QObject* parent)
    : QObject(parent), store_(store), website_(std::move(website)) {
    if (website_.isEmpty()) website_ = AppSettings::instance().website();
}

bool VpnDataConsent::hasConsent() const {
    return store_.read(QLatin1String(pref::vpn_data_consent_given.name)) == QJsonValue(true);
}

QCoro::Task<bool> VpnDataConsent::ensureConsent() {
    if (hasConsent()) co_return true;
    if (asking_) {
        const bool agreed = co_await qCoro(this, &VpnDataConsent::answered);
        co_return agreed;
    }
    if (!asker_) co_return false;
    asking_ = true;
    bool agreed = false;
    try {
        agreed = co_await asker_();
    } catch (const std::exception&) {
        // Catching here also lets asking_ be cleared; if it stayed true, later calls would wait
        // for an answer that never comes.
        agreed = false;  // a dialog that failed gave no answer
    }
    // The flag and the stored consent are settled before the signals go out, so a slot that calls
    // ensureConsent sees the finished state.
    asking_ = false;
    if (agreed) {
        store_.set(pref::vpn_data_consent_given, true);
        emit consentChanged();
    }
    emit answered(agreed);
    co_return agreed;
}

QString VpnDataConsent::privacyPageUrl() const {
    return pageOf(website_, "page/privacy-policy");
}

QString VpnDataConsent::termsPageUrl() const {
    const QString stored = store_.get(pref::terms_condition).value_or(QString()).trimmed();
    return stored.isEmpty() ? pageOf(website_, "page/terms-and-conditions") : stored;
}

}  // namespace tirn
