// Hostile requests against the core launcher: programs and configurations
// an unprivileged caller must not get the service to run or read.
#include "hostile_request.h"

namespace tirn::test {
namespace {

const HostileCase kLauncherRows[] = {
    {"StartAProgramOfTheCallers",
     [](const HostileSandbox& s) {
         std::string program =
             s.caller_file("vpncore.exe", "#!/bin/sh\ntouch " + s.marker() + "\n");
         return "START|" + program + "|" + s.caller_file("c.ovpn", "client\n") + "|1";
     },
     "ERROR|Failed to start, err=5",
     {},
     {}},
    {"ConfigWithUp",
     [](const HostileSandbox& s) {
         return "START|" + s.service.core() + "|" +
                s.caller_file("c.ovpn", "client\nup /bin/sh\n") + "|1";
     },
     "ERROR|Failed to start, err=5",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Launcher, HostileRequest, ::testing::ValuesIn(kLauncherRows),
                         hostile_case_name);

}  // namespace
}  // namespace tirn::test
