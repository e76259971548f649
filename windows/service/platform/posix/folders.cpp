/*
 * Works out where the service keeps its data and where its program lies, and joins and tests paths
 * for other code.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tirn::platform {

const std::string& data_folder() {
    // The environment is read on the first call only; later changes have no effect. An empty
    // variable counts as unset.
    static const std::string folder = [] {
        const char* env = std::getenv("TIRNVPN_DATA_DIR");
        return std::string(env && *env ? env : "/var/lib/tirnvpn");
    }();
    return folder;
}

void create_data_folder() {
    // Like the Windows side, one level is created; a missing parent is left to
    // whoever installed the service.
    ::mkdir(data_folder().c_str(), 0755);
}

std::string service_folder() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink adds no terminating NUL, so the length must come from `n`.
    std::string full(path, size_t(n));
    size_t slash = full.rfind('/');
    return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

// Backslashes in the relative part become slashes: "/srv" and "a\b" give "/srv/a/b".
std::string join_path(std::string_view folder, std::string_view relative) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : relative)
        out += c == '\\' ? '/' : c;
    return out;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tirn::platform
