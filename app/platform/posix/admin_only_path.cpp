/*
 * Accepts a file only if it and its immediate parent folder are both owned by root, not links, and
 * not writable by group or others; the first failure supplies the reason.
 */
#include "platform/admin_only_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tirn::platform {

namespace {

std::string judge(const std::filesystem::path& path) {
    struct stat st;
    // lstat describes a link itself; stat would follow it and the link test below could not
    // succeed.
    if (::lstat(path.c_str(), &st) != 0) return path.string() + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return path.string() + " is a link";
    if (st.st_uid != 0) return path.string() + " is not owned by root";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path.string() + " is writable by others";
    return {};
}

}  // namespace

AdminOnlyCheck check_admin_only(const std::filesystem::path& file) {
    for (const std::filesystem::path& path : {file, file.parent_path()}) {
        std::string reason = judge(path);
        if (!reason.empty()) return {false, reason};
    }
    return {true, {}};
}

}  // namespace tirn::platform
