// tirnvpn_service: the privileged half of TirnVPN. Only the first argument
// is looked at, exactly and case-sensitively.
#include <string_view>

#include "platform/descriptor_limit.h"
#include "platform/scm.h"
#include "service_host.h"

int main(int argc, char** argv) {
    using namespace tirn;
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "--install") return platform::scm_install();
    if (mode == "--remove") return platform::scm_remove();
    // Before anything opens sockets: the proxy sizes its client cap from it.
    platform::raise_descriptor_limit();
    if (mode == "--console") return service::run_console();

    platform::DispatchResult result =
        platform::run_service_dispatcher({service::service_main, service::on_stop_control});
    if (result == platform::DispatchResult::not_started_by_scm) service::print_usage();
    return 0;
}
