#include "platform/file_append.h"

#include <fcntl.h>
#include <unistd.h>

namespace tirn::platform {

void append_to_file(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, data.data(), data.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace tirn::platform
