/*
 * Turns a URL into a status and an image source by asking the flag cache, then waiting for its
 * signals or a timeout. A new URL goes through ask, and every outcome ends in settle, the one
 * place that changes the status. Without a cache, a non-empty URL fails at once.
 */
#include "view/widgets/flag_request.h"

#include "utils/flag_cache.h"
#include "view/ui_services.h"

namespace tirn {

namespace {
// 32 looks a quarter of a second apart in the first design: 8 s in all.
constexpr int kGiveUpMs = 8000;
}  // namespace

FlagRequest::FlagRequest(QObject* parent) : FlagRequest(ui::services().flags, parent) {}

FlagRequest::FlagRequest(FlagCache* cache, QObject* parent) : QObject(parent), cache_(cache) {
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(kGiveUpMs);
    connect(&giveUp_, &QTimer::timeout, this, [this] { settle(Status::Failed); });
    if (!cache_) return;
    // The URL check drops an answer to an earlier url that was still under way when it was
    // replaced.
    connect(cache_, &FlagCache::flagCached, this, [this](const QString& url) {
        if (status_ == Status::Waiting && url == url_) settle(Status::Ready);
    });
    connect(cache_, &FlagCache::flagFailed, this, [this](const QString& url) {
        if (status_ == Status::Waiting && url == url_) settle(Status::Failed);
    });
}

void FlagRequest::setUrl(const QString& url) {
    if (url == url_) return;
    url_ = url;
    emit urlChanged();
    ask();
}

void FlagRequest::setGiveUpMs(int ms) {
    if (ms == giveUp_.interval()) return;
    giveUp_.setInterval(ms);  // a running wait restarts with the new time
    emit giveUpMsChanged();
}

void FlagRequest::ask() {
    giveUp_.stop();
    if (url_.isEmpty() || !cache_) return settle(url_.isEmpty() ? Status::Empty : Status::Failed);
    if (cache_->contains(url_)) return settle(Status::Ready);
    // Waiting is set before the request, because the handlers ignore an answer in any other
    // status, even one given within the call.
    settle(Status::Waiting);
    giveUp_.start();
    cache_->ensureFlagCached(url_);
}

void FlagRequest::settle(Status status) {
    if (status != Status::Waiting) giveUp_.stop();
    const QString source = status == Status::Ready ? cache_->imageSource(url_) : QString();
    // Going from one cached flag to another keeps Ready but changes the source, so both are
    // compared.
    if (status == status_ && source == source_) return;
    status_ = status;
    source_ = source;
    emit statusChanged();
}

}  // namespace tirn
