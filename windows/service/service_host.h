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

// Undo what an earlier run may have left on (its core, half an arming of the
// kill switch, the IPv6 block, the DNS lock): called at start in service and
// console mode, before the pipe serves anyone.
void startup_cleanup();
// Undo every protection this service set, in dependency order; called by the
// stop sequence with the operations lock held, once the pipe server stopped
// accepting and requests still waiting were told to refuse.
void teardown_protections();

}  // namespace tirn::service
