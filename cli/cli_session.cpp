/*
 * Builds the desktop objects for one command, most of them on top of the same preference store,
 * and winds them down in order: close() lets background work finish, then the destructor waits for
 * the store's writes.
 */
#include "cli_session.h"

#include "utils/app_settings.h"

namespace tirn::cli {

Session::Session() : Session(Parts()) {}

Session::Session(Parts parts)
    : store_(std::make_unique<PreferenceStore>(AppSettings::instance().documentsFolder() +
                                               QStringLiteral("/TirnVPN"))),
      api_(std::make_unique<ApiClient>(*store_, AppSettings::instance().apiBase())),
      engines_(parts.tunnel ? nullptr : std::make_unique<TunnelEngines>(*store_)),
      ca_(std::make_unique<Ikev2CaStore>(*store_, AppSettings::instance().apiBase())),
      inbox_(std::make_unique<NotificationInbox>(*api_, *store_, nullptr)) {
    // With a tunnel passed in, engines_ stays null and the tunnel remains the caller's, so it must
    // outlive the session.
    TunnelFacade& tunnel = parts.tunnel ? *parts.tunnel : engines_->unified();
    tunnel_ = &tunnel;
    HomeController::Deps deps{*api_, *store_, tunnel};
    deps.caStore = ca_.get();
    deps.notifications = inbox_.get();
    deps.clock = parts.clock;
    deps.publicIpLookup = std::move(parts.publicIpLookup);
    controller_ = std::make_unique<HomeController>(deps);
}

Session::~Session() {
    store_->waitForWrites();
}

QCoro::Task<> Session::close() {
    // The controller goes first, since its closing work may still queue tunnel steps that idle()
    // then waits for.
    co_await controller_->onClose();
    co_await tunnel_->idle();
}

bool Session::signedIn() const {
    const pref::OptText token = store_->get(pref::bearer_token);
    return token && !token->isEmpty();
}

}  // namespace tirn::cli
