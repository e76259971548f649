/*
 * Wraps one descriptor opened for appending, which is handed out only after fstat has vetted it
 * and is closed by the destructor.
 */
#include "platform/file_append.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirn::platform {

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return nullptr;
    struct stat st;
    // Asked of the open descriptor, so the answer concerns the file that will be written, whatever
    // the path names later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() {
    ::close(int(native_));
}

void AppendFile::append(std::string_view data) {
    ssize_t ignored = ::write(int(native_), data.data(), data.size());
    (void)ignored;
}

}  // namespace tirn::platform
