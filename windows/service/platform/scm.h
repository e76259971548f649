// The service control manager. Windows only for real; on Linux there is no
// SCM: install and remove report that it cannot be opened, and service mode
// behaves as when started from a console.
#pragma once

namespace tirn::platform {

// Registers (or updates) and starts the service; prints the outcome and
// returns the process exit code.
int scm_install();
// Stops and deletes the service; prints the outcome and returns the exit code.
int scm_remove();

enum class ServiceState { start_pending, running, stop_pending, stopped };

// What the service's own logic needs from the SCM while it runs.
class ServiceStatusSink {
  public:
    virtual ~ServiceStatusSink() = default;
    virtual void report(ServiceState state) = 0;
};

struct ServiceCallbacks {
    // Runs the service from start to stopped, reporting through the sink.
    void (*main)(ServiceStatusSink& sink);
    // Called on the SCM's thread for the stop and shutdown controls.
    void (*stop)(ServiceStatusSink& sink);
};

enum class DispatchResult { service_ended, not_started_by_scm, failed };

// Connects to the SCM's control dispatcher and returns when the service has
// stopped, or at once when the program was not started by the SCM.
DispatchResult run_service_dispatcher(const ServiceCallbacks& callbacks);

}  // namespace tirn::platform
