// PING through the real service (console mode, its own socket) against a raw
// SOCK_SEQPACKET echo server with the same one-request-per-connection cycle.
// Prints the ratio of the two; the target is at most 1.5x the raw exchange.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "pipe_test_client.h"

namespace {

std::string g_folder;

std::string service_socket() {
    return g_folder + "/service.sock";
}
std::string echo_socket() {
    return g_folder + "/echo.sock";
}

pid_t start_service() {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("TIRNVPN_PIPE", service_socket().c_str(), 1);
        ::setenv("TIRNVPN_DATA_DIR", g_folder.c_str(), 1);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        ::execl(TIRN_SERVICE_EXE, TIRN_SERVICE_EXE, "--console", nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        if (tirn::test::exchange(service_socket(), "PING")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

// One connection, one message, one reply, close: the service's cycle
// without any of its work.
void run_echo_server(int listener, std::atomic<bool>& stop) {
    char buffer[8192];
    while (!stop) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n > 0) ::send(client, "PONG", 4, MSG_NOSIGNAL);
        ::close(client);
    }
}

int open_echo_listener() {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, echo_socket().c_str(), sizeof addr.sun_path - 1);
    ::unlink(addr.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0)
        std::abort();
    return fd;
}

void BM_RawSeqpacketEcho(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = tirn::test::exchange(echo_socket(), "PING");
        if (!reply) state.SkipWithError("no reply");
    }
}

void BM_ServicePing(benchmark::State& state) {
    for (auto _ : state) {
        auto reply = tirn::test::exchange(service_socket(), "PING");
        if (reply != std::optional<std::string>("PONG")) state.SkipWithError("no PONG");
    }
}

BENCHMARK(BM_RawSeqpacketEcho)->UseRealTime();
BENCHMARK(BM_ServicePing)->UseRealTime();

class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/tirn-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    ::chmod(folder, 0755);
    g_folder = folder;

    std::atomic<bool> stop{false};
    int listener = open_echo_listener();
    std::thread echo(run_echo_server, listener, std::ref(stop));
    pid_t service = start_service();

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    double raw = reporter.times["BM_RawSeqpacketEcho"];
    double svc = reporter.times["BM_ServicePing"];
    if (raw > 0 && svc > 0)
        std::printf("\nPING through the service / raw echo: %.2fx (target <= 1.5x)\n", svc / raw);

    stop = true;
    tirn::test::exchange(echo_socket(), "bye");
    echo.join();
    ::close(listener);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    std::string cleanup = "rm -rf " + g_folder;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
