// PING through the real service (console mode, its own socket) against a raw
// SOCK_SEQPACKET echo server with the same one-request-per-connection cycle.
// Prints the ratio of the two, measured in alternating rounds; the target is
// at most 1.5x the raw exchange, with the machine loaded.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
        // Its stop sequence runs the Windows tools: the shims, which change nothing.
        std::string path = std::string(TIRN_WINSHIMS) + ":" + std::getenv("PATH");
        ::setenv("PATH", path.c_str(), 1);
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

// Under a load that comes and goes (a build beside the benchmark), two
// benchmarks run one after the other see different machines. The ratio is
// therefore taken from rounds that alternate: a batch of raw echoes, then a
// batch of PINGs, many times; the median of the per-round ratios.
double interleaved_ratio(int rounds, int batch) {
    using Clock = std::chrono::steady_clock;
    auto time_batch = [batch](const std::string& socket) {
        auto begin = Clock::now();
        for (int i = 0; i < batch; ++i)
            if (!tirn::test::exchange(socket, "PING")) return -1.0;
        return std::chrono::duration<double>(Clock::now() - begin).count();
    };
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double raw = time_batch(echo_socket());
        double svc = time_batch(service_socket());
        if (raw <= 0 || svc <= 0) return -1;
        ratios.push_back(svc / raw);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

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
    benchmark::RunSpecifiedBenchmarks();

    double ratio = interleaved_ratio(21, 1000);
    if (ratio > 0)
        std::printf(
            "\nPING through the service / raw echo, median of 21 alternating rounds of "
            "1000: %.2fx (target <= 1.5x)\n",
            ratio);

    stop = true;
    tirn::test::exchange(echo_socket(), "bye");
    echo.join();
    ::close(listener);
    ::kill(service, SIGTERM);
    ::waitpid(service, nullptr, 0);
    std::string cleanup = "rm -rf " + g_folder;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
