#include "service_host.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "dispatcher.h"
#include "dns_control.h"
#include "dns_lock.h"
#include "ikev2.h"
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

// The stop sequence waits this long for the pipe server; the server and its
// clients' reads watch the stop event, so it normally ends at once.
constexpr std::chrono::milliseconds kPipeThreadGrace{5000};

std::unique_ptr<platform::StopEvent>& stop_event() {
    static std::unique_ptr<platform::StopEvent> event;
    return event;
}

// The stop sequence's first step (from the SCM's stop control or a console
// signal): the pipe server stops accepting, and no request that has not got
// the operations lock yet will run. The teardown follows on the thread that
// waits for the stop (finish_stop). Async-signal-safe.
void begin_stop() {
    refuse_operations();
    if (stop_event()) stop_event()->signal();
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

// The rest of the stop sequence, after begin_stop: a request already running
// finishes first (it holds the lock), then every protection is undone, then
// the pipe server ends (requests still waiting are refused).
void finish_stop(PipeServerThread& server) {
    {
        std::lock_guard guard(operations_lock());
        teardown_protections();
    }
    server.join_for(kPipeThreadGrace);
}

}  // namespace

void print_usage() {
    for (const char* line : text::kUsage)
        platform::print_line(line);
}

int run_console() {
    platform::print_line(text::kConsoleBanner);
    stop_event() = platform::StopEvent::create();
    if (!stop_event()) return 0;
    platform::StopEvent& stop = *stop_event();
    platform::create_data_folder();
    log("Running in console mode");
    // Ctrl+C or SIGTERM runs the stop sequence, as a service stop does.
    platform::on_console_stop(begin_stop);
    startup_cleanup();
    PipeServerThread server(stop);
    stop.wait();
    log("Console mode stopping");
    finish_stop(server);
    log("Console mode stopped");
    return 0;
}

void startup_cleanup() {
    // A core the last run left running goes first: one core at most, and
    // STATUS true from the first request on.
    vpn_core().end_left_core();
    // The kill switch is left alone: after a crash it must keep blocking
    // until a client disarms it. An arming the last run never finished is
    // completed to the block policy (kill_switch.h).
    kill_switch().block_after_interrupted_arming();
    // Closing the application leaves an IKEv2 connection up, and it relies
    // on the IPv6 block (the stop sequence still lifts it).
    if (ikev2_connection_up())
        log("IPv6 block kept: the IKEv2 connection is up");
    else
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
    // Before the pipe serves anyone, so no request runs beside the clean-up
    // (a DNS_LOCK undone by it, a START beside a core being ended).
    startup_cleanup();
    PipeServerThread server(stop);
    sink.report(ServiceState::running);
    log("TirnVPN Service running");
    stop.wait();
    finish_stop(server);
    // Logged before the final report: once the SCM sees "stopped" it may end
    // the process at any moment.
    log("TirnVPN Service stopped");
    sink.report(ServiceState::stopped);
}

void on_stop_control(platform::ServiceStatusSink& sink) {
    sink.report(platform::ServiceState::stop_pending);
    begin_stop();
}

}  // namespace tirn::service
