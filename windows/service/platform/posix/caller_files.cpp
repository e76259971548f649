#include "platform/caller_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tirn::platform {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

FileRead failed(unsigned long error) {
    return {std::nullopt, error};
}

}  // namespace

FileRead read_file_owned_by(unsigned uid, const std::string& path, size_t max_bytes) {
    if (path.empty() || path[0] != '/') return failed(EINVAL);
    // O_PATH touches no driver and waits on nothing: a FIFO, a device or a
    // link is looked at, not opened.
    Fd handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (handle.get() < 0) return failed(unsigned(errno));
    struct stat checked;
    if (::fstat(handle.get(), &checked) != 0) return failed(unsigned(errno));
    if (!S_ISREG(checked.st_mode)) return failed(EACCES);
    if (checked.st_uid != uid) return failed(EACCES);
    // What others may write is not the caller's word alone.
    if (checked.st_mode & (S_IWGRP | S_IWOTH)) return failed(EACCES);
    if (checked.st_size < 0 || size_t(checked.st_size) > max_bytes) return failed(EFBIG);

    // Open for reading the very file just checked, not whatever the path
    // names by now.
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", handle.get());
    Fd file(::open(self, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return failed(unsigned(errno));
    struct stat opened;
    if (::fstat(file.get(), &opened) != 0) return failed(unsigned(errno));
    if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino ||
        !S_ISREG(opened.st_mode))
        return failed(EACCES);

    std::string content;
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(unsigned(errno));
        if (n == 0) break;
        content.append(chunk, size_t(n));
        if (content.size() > max_bytes) return failed(EFBIG);
    }
    return {std::move(content), 0};
}

FileReader file_reader_for_uid(unsigned uid) {
    return [uid](const std::string& path, size_t max_bytes) {
        return read_file_owned_by(uid, path, max_bytes);
    };
}

}  // namespace tirn::platform
