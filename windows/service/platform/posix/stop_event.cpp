// A pipe whose read end becomes readable (and stays so) once signalled, so it
// can sit in the same poll() as the listening socket.
#include "platform/stop_event.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tirn::platform {

std::unique_ptr<StopEvent> StopEvent::create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    return std::unique_ptr<StopEvent>(new StopEvent(fds[0], fds[1]));
}

StopEvent::~StopEvent() {
    ::close(int(native_));
    ::close(int(writer_));
}

void StopEvent::signal() {
    if (is_signalled()) return;
    char byte = 1;
    ssize_t ignored = ::write(int(writer_), &byte, 1);
    (void)ignored;
}

bool StopEvent::wait_for(std::chrono::milliseconds limit) const {
    pollfd pfd{int(native_), POLLIN, 0};
    return ::poll(&pfd, 1, int(limit.count())) > 0;
}

bool StopEvent::is_signalled() const {
    return wait_for(std::chrono::milliseconds(0));
}

void StopEvent::wait() const {
    pollfd pfd{int(native_), POLLIN, 0};
    while (::poll(&pfd, 1, -1) <= 0) {
    }
}

}  // namespace tirn::platform
