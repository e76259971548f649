// Who sent a request, as the OS tells it (the pipe client's token on
// Windows, SO_PEERCRED on Linux), never from anything in the request.
#pragma once

#include "platform/caller_files.h"

namespace tirn::service {

// A file read on a caller's behalf: the content, or the OS error.
using FileRead = platform::FileRead;

struct Caller {
    // LocalSystem or an elevated member of Administrators (uid 0 on Linux).
    bool is_admin = false;
    // Reads a file with the caller's own rights (at most `max_bytes`); unset
    // for callers that cannot hand the service files, which are then refused.
    platform::FileReader read_file;

    // Callers without file access, for tests and internal requests.
    static const Caller user;
    static const Caller administrator;
};

}  // namespace tirn::service
