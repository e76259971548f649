#include "service_host.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "dispatcher.h"
#include "dns_control.h"
#include "dns_lock.h"
#include "ipv6_block.h"
#include "kill_switch.h"
#include "pipe_server.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/stop_event.h"
#include "service_identity.h"
#include "service_log.h"
#include "socks_proxy.h"
#include "split_tunnel.h"
#include "vpn_core.h"

namespace tirn::service {

namespace {

// The stop sequence waits this long for the pipe server; the server also
// watches the stop event while it waits for clients, so it normally ends at once.
constexpr std::chrono::milliseconds kPipeThreadGrace{5000};

std::unique_ptr<platform::StopEvent>& stop_event() {
    static std::unique_ptr<platform::StopEvent> event;
    return event;
}

// The pipe server thread; joined with a limit, detached when it overstays.
class PipeServerThread {
  public:
    explicit PipeServerThread(const platform::StopEvent& stop) {
        std::packaged_task<void()> task([&stop] { run_pipe_server(stop); });
        finished_ = task.get_future();
        thread_ = std::thread(std::move(task));
    }
    void join_for(std::chrono::milliseconds limit) {
        if (finished_.wait_for(limit) == std::future_status::ready)
            thread_.join();
        else
            thread_.detach();
    }

  private:
    std::future<void> finished_;
    std::thread thread_;
};

}  // namespace

void print_usage() {
    for (const char* line : text::kUsage)
        platform::print_line(line);
}

int run_console() {
    platform::print_line(text::kConsoleBanner);
    auto stop = platform::StopEvent::create();
    if (!stop) return 0;
    platform::create_data_folder();
    log("Running in console mode");
    PipeServerThread server(*stop);
    // Nothing signals the event in console mode: the process runs until it is
    // ended from outside (Ctrl+C), and leaves protections as they are.
    stop->wait();
    server.join_for(kPipeThreadGrace);
    return 0;
}

void startup_cleanup() {
    // The kill switch is left alone: after a crash it must keep blocking
    // until a client disarms it.
    delete_ipv6_block();
    dns_lock().unlock(false);
}

void teardown_protections() {
    socks_proxy().stop();
    vpn_core().stop();
    split_tunnel().teardown();
    if (kill_switch().armed()) kill_switch().disarm();
    delete_ipv6_block();
    dns_lock().unlock(false);
    restore_openvpn_adapters_dns();
}

void service_main(platform::ServiceStatusSink& sink) {
    using platform::ServiceState;
    sink.report(ServiceState::start_pending);
    stop_event() = platform::StopEvent::create();
    if (!stop_event()) {
        sink.report(ServiceState::stopped);
        return;
    }
    platform::StopEvent& stop = *stop_event();
    platform::create_data_folder();
    log("TirnVPN Service starting...");
    PipeServerThread server(stop);
    sink.report(ServiceState::running);
    log("TirnVPN Service running");
    startup_cleanup();
    stop.wait();
    server.join_for(kPipeThreadGrace);
    // Logged before the final report: once the SCM sees "stopped" it may end
    // the process at any moment.
    log("TirnVPN Service stopped");
    sink.report(ServiceState::stopped);
}

void on_stop_control(platform::ServiceStatusSink& sink) {
    sink.report(platform::ServiceState::stop_pending);
    {
        std::lock_guard guard(operations_lock());
        teardown_protections();
    }
    if (stop_event()) stop_event()->signal();
}

}  // namespace tirn::service
