/*
 * Compares paths by their text and keeps files in folders that only the service's own user can
 * open. The path functions all rest on normalize_path, which uses an empty string for "cannot be
 * told". A caller first obtains a folder from private_folder or private_wireguard_folder, which
 * create or check it, and then writes into it with write_private_file. That function does not
 * check the folder itself.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/folders.h"

namespace tirn::platform {

// Works on the text alone: links are not resolved and nothing has to exist. "/a/./b/../c" becomes
// "/a/c", and ".." at the root is dropped. Relative paths start from the current directory; an
// empty path, or a failing getcwd, gives an empty result.
std::string normalize_path(std::string_view path) {
    std::string full;
    if (path.empty()) return {};
    if (path.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return {};
        full = std::string(cwd) + "/";
    }
    full += path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t slash = full.find('/', start);
        if (slash == std::string::npos) slash = full.size();
        std::string part = full.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

bool same_path(std::string_view a, std::string_view b) {
    std::string na = normalize_path(a);
    // Two paths that cannot be normalized must not count as equal, hence the test for empty.
    return !na.empty() && na == normalize_path(b);
}

bool path_inside(std::string_view folder, std::string_view path) {
    std::string f = normalize_path(folder);
    std::string p = normalize_path(path);
    if (f.empty() || p.empty()) return false;
    // The closing slash keeps "/a/bc" from counting as inside "/a/b". The folder itself is not
    // inside either, as the path must be longer than the prefix.
    if (f.back() != '/') f += '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

std::string wireguard_config_folder() {
    std::string data = normalize_path(data_folder());
    size_t slash = data.rfind('/');
    // The folder sits beside the data folder: "/var/lib/tirnvpn" leads to
    // "/var/lib/WireGuard/Configurations". For a data folder directly under the root the parent is
    // empty, giving "/WireGuard/Configurations".
    std::string parent = slash == std::string::npos || slash == 0 ? "" : data.substr(0, slash);
    return parent + "/WireGuard/Configurations";
}

std::optional<std::string> read_small_file(const std::string& path, size_t max_bytes,
                                           unsigned long* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = unsigned(errno);
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > max_bytes) {
        if (error) *error = EFBIG;
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(chunk, size_t(n));
        // The file can grow after the fstat above, so the limit is checked again on what was
        // really read.
        if (content.size() > max_bytes) {
            if (error) *error = EFBIG;
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

namespace {

// `folder` as a real folder of ours that only we can open: created 0700 when
// missing. An existing folder is only trusted when it is a real folder of
// ours; a link or someone else's folder could hand our copy to them.
bool make_private(const std::string& folder, unsigned long* error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = unsigned(errno);
        return false;
    }
    struct stat st;
    // The order matters: lstat looks at a link itself, while chmod would follow it, so the mode is
    // changed only once the folder is known to be real and ours.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ::chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = EACCES;
        return false;
    }
    return true;
}

// A real folder that only we (or root) can rename entries in.
bool only_we_change(const std::string& folder) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> private_folder(std::string_view name, unsigned long* error) {
    std::string folder = join_path(data_folder(), name);
    if (!make_private(folder, error)) return std::nullopt;
    return folder;
}

// A missing parent is created private. An existing one keeps its mode and is accepted only if
// others cannot rename entries in it, since they could otherwise swap the folder below.
std::optional<std::string> private_wireguard_folder(unsigned long* error) {
    std::string folder = wireguard_config_folder();
    std::string parent = folder.substr(0, folder.rfind('/'));
    struct stat st;
    if (::lstat(parent.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            if (error) *error = unsigned(errno);
            return std::nullopt;
        }
        if (!make_private(parent, error)) return std::nullopt;
    } else if (!only_we_change(parent)) {
        if (error) *error = EACCES;
        return std::nullopt;
    }
    if (!make_private(folder, error)) return std::nullopt;
    return folder;
}

unsigned long write_private_file(const std::string& path, std::string_view content) {
    // Removing the old name first lets O_EXCL insist on a new file, so an earlier file's mode,
    // owner or other hard links do not carry over to the content.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return unsigned(errno);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return unsigned(errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may change errno. A write that returns 0 sets no errno, so
            // EIO stands in when it is 0.
            unsigned long err = unsigned(errno);
            ::close(fd);
            return err ? err : EIO;
        }
        done += size_t(n);
    }
    return ::close(fd) == 0 ? 0 : unsigned(errno);
}

void delete_file(const std::string& path) {
    ::unlink(path.c_str());
}

}  // namespace tirn::platform
