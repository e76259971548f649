// The service's life: console mode, the service main routine, the start-up
// clean-up of protections an earlier run left behind, and the stop sequence.
#pragma once

#include "platform/scm.h"

namespace tirn::service {

int run_console();
void print_usage();

// Service mode, called by the SCM dispatcher.
void service_main(platform::ServiceStatusSink& sink);
void on_stop_control(platform::ServiceStatusSink& sink);

// Undo what an earlier run may have left on: called once the service runs.
void startup_cleanup();
// Undo every protection this service set, in dependency order; called by the
// stop control with the operations lock held.
void teardown_protections();

}  // namespace tirn::service
