#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tirn::platform {

bool write_private_file(const std::filesystem::path& path, std::string_view content) {
    const char* name = path.c_str();
    // A fresh file: an old one (or a link planted in its place) may carry
    // wider rights that O_CREAT would keep.
    ::unlink(name);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0;  // whatever the umask did
    size_t done = 0;
    while (ok && done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            ok = false;
        else
            done += size_t(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok) ::unlink(name);
    return ok;
}

}  // namespace tirn::platform
