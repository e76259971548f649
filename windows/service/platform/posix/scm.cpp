// Linux has no service control manager: install and remove fail the way they
// do on Windows without administrator rights, and service mode behaves as when
// the program is started from a console. Console mode is how it runs here.
#include "platform/scm.h"

#include "platform/console.h"
#include "service_identity.h"

namespace tirn::platform {

int scm_install() {
    print_line(service::text::kScmOpenFailed);
    return 1;
}

int scm_remove() {
    print_line(service::text::kScmOpenFailed);
    return 1;
}

DispatchResult run_service_dispatcher(const ServiceCallbacks&) {
    return DispatchResult::not_started_by_scm;
}

}  // namespace tirn::platform
