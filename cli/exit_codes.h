// What `tirnvpn` ends with: one code per kind of failure, so scripts can
// tell "not signed in" from "the tunnel did not come up".
#pragma once

namespace tirn::cli {

enum ExitCode : int {
    kOk = 0,
    kFailed = 1,       // anything not listed below
    kUsage = 2,        // unknown command, option or value
    kNotSignedIn = 3,  // a command that needs an account, without one
    kBackendUnreachable = 4,
    kNoLocation = 5,       // no server matches, or none is usable
    kConnectFailed = 6,    // the tunnel ended "denied" or went down while starting
    kTimedOut = 7,         // no "connected" within the wait
    kConsentDeclined = 8,  // the data notice was not accepted
    kSignInRefused = 9,    // wrong user name or password
};

}  // namespace tirn::cli
