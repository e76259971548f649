#include "pipe_server.h"

#include <array>

#include "dispatcher.h"
#include "request.h"
#include "service_log.h"

namespace tirn::service {

void serve_client(platform::PipeClient& client, std::chrono::milliseconds client_limit) {
    std::array<char, kMaxRequestBytes + 1> buffer{};
    platform::ReadResult read = client.read_message(buffer.data(), kMaxRequestBytes, client_limit);
    if (read.status == platform::ReadStatus::timed_out)
        log("Client sent no request within %lld ms", static_cast<long long>(client_limit.count()));
    if (read.status != platform::ReadStatus::ok || read.length == 0) {
        log("Pipe read failed");
        return;
    }
    Caller caller{client.caller_is_admin(), {}};
    std::string reply = dispatch(std::string_view(buffer.data(), read.length), caller);
    std::string_view sent = cap_reply(reply);
    if (!client.write_message(sent, client_limit)) {
        log("Client did not take its reply within %lld ms",
            static_cast<long long>(client_limit.count()));
        return;
    }
    log("Response: %.*s", int(sent.size()), sent.data());
}

void run_pipe_server(const platform::StopEvent& stop, std::chrono::milliseconds client_limit) {
    log("Pipe server started");
    auto listener = platform::make_pipe_listener();
    while (!stop.is_signalled()) {
        platform::AcceptResult accepted = listener->accept(stop);
        switch (accepted.status) {
            case platform::AcceptStatus::create_failed:
                log("CreateNamedPipe failed, err=%lu", accepted.error);
                stop.wait_for(std::chrono::milliseconds(1000));
                break;
            case platform::AcceptStatus::wait_failed:
            case platform::AcceptStatus::stopped:
                break;
            case platform::AcceptStatus::connected:
                serve_client(*accepted.client, client_limit);
                break;
        }
    }
    log("Pipe server stopped");
}

}  // namespace tirn::service
