// One run of `tirnvpn`: the same objects the desktop program makes (the
// preference store in the user's documents folder, the REST client, the
// tunnel engines with the unified engine in front, the IKEv2 CA store,
// HomeController and the notification inbox), so every command goes
// through the controller the screens use and holds no logic of its own.
#pragma once

#include <QTextStream>
#include <memory>

#include "controller/home_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "service/ikev2_ca_store.h"
#include "service/notification_inbox.h"
#include "service/tunnel_engines.h"

namespace tirn::cli {

class Session {
  public:
    // Stand-ins for tests: a tunnel in place of the engines, a clock, the
    // public-IP lookup. Empty: the real ones.
    struct Parts {
        TunnelFacade* tunnel = nullptr;
        ControllerClock* clock = nullptr;
        std::function<QCoro::Task<QString>()> publicIpLookup;
    };
    Session();
    explicit Session(Parts parts);
    ~Session();

    // Lets what the command set going come to its end (the controller's
    // background work, the tunnel's queued steps and the tools they run),
    // so the program never exits with a step cut off half way.
    QCoro::Task<> close();

    PreferenceStore& store() { return *store_; }
    ApiClient& api() { return *api_; }
    HomeController& controller() { return *controller_; }
    NotificationInbox& inbox() { return *inbox_; }
    bool signedIn() const;

  private:
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<ApiClient> api_;
    std::unique_ptr<TunnelEngines> engines_;
    std::unique_ptr<Ikev2CaStore> ca_;
    std::unique_ptr<NotificationInbox> inbox_;
    std::unique_ptr<HomeController> controller_;
    TunnelFacade* tunnel_ = nullptr;
};

}  // namespace tirn::cli
