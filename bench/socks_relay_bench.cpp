// Relay throughput of the service's SOCKS5 proxy (the real service in console
// mode, started with PROXY_START) against a direct loopback copy and against
// microsocks and dante on the same machine in the same run; then 1,000
// concurrent clients through the proxy with the service's peak RSS.
// Targets: at least 0.85x the direct copy, ahead of microsocks.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "pipe_test_client.h"

namespace {

using namespace std::chrono_literals;
using tirn::test::LoopbackServer;

// 67,108,864 bytes, large enough that the copying outweighs the connection set-up, which is timed
// too.
constexpr uint64_t kTransferBytes = 64ull << 20;  // per connection
constexpr int kConcurrentClients = 1000;
constexpr size_t kSmallReply = 16 << 10;

std::string g_folder;
// Points at a local of main(), which sets it before the benchmarks run and clears it afterwards;
// transfer() uses it unchecked.
LoopbackServer* g_source = nullptr;
// Both peer ports must be set before the benchmarks run, because transfer() takes port 0 to mean
// "no proxy".
uint16_t g_microsocks = 0;
uint16_t g_dante = 0;

// Starts a program with its output in a file and returns without waiting for it. The child leads
// its own process group, which end_process() relies on. If fork fails the result is -1, which
// end_process() ignores.
pid_t spawn(const std::vector<std::string>& argv, const std::string& out,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        // stdout empties the file; stderr then opens it for appending, so it does not empty it
        // again.
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(out.c_str(), "a", stderr))
            _exit(126);
        // The pointers refer to the strings in argv, which live until exec replaces the process.
        // The cast is there because execvp takes non-const pointers.
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Reached only if exec failed. _exit skips the exit handlers and buffered output inherited
        // from the parent.
        _exit(127);
    }
    return pid;
}

void end_process(pid_t pid) {
    // Negating these values would hit the wrong target: 0 would signal the benchmark's own group,
    // and -1 would become process 1.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);  // its own process group: dante's children go too
    ::waitpid(pid, nullptr, 0);
}

// Tries for about 3 s (300 times 10 ms). The probe is a real connection that is closed at once, so
// the server sees one client that sends nothing.
bool wait_listening(uint16_t port) {
    for (int i = 0; i < 300; ++i) {
        int fd = tirn::test::connect_loopback(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Reads everything the source sends; the bytes read.
uint64_t drain(int fd) {
    // Allocated once per thread, so later transfers do not pay for it while being timed.
    static thread_local std::vector<char> buffer(64 << 10);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // End of stream and an error both end the loop; the caller tells them apart by the byte
        // count.
        if (n <= 0) break;
        total += uint64_t(n);
    }
    ::close(fd);
    return total;
}

// Each iteration opens a new connection, so the connect and any SOCKS handshake count in the time.
// drain() closes the descriptor.
void transfer(benchmark::State& state, uint16_t proxy_port) {
    for (auto _ : state) {
        int fd = proxy_port ? tirn::test::socks_connect(proxy_port, "127.0.0.1", g_source->port())
                            : tirn::test::connect_loopback(g_source->port());
        // A short transfer is an error and not a slower result, so a proxy that drops the
        // connection early cannot gain a better rate.
        if (fd < 0 || drain(fd) != kTransferBytes) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    // The library turns this into the bytes_per_second counter that RecordingReporter collects.
    state.SetBytesProcessed(int64_t(state.iterations() * kTransferBytes));
}

void BM_DirectLoopback(benchmark::State& state) {
    transfer(state, 0);
}
void BM_TirnProxy(benchmark::State& state) {
    transfer(state, 1080);
}
void BM_Microsocks(benchmark::State& state) {
    transfer(state, g_microsocks);
}
void BM_Dante(benchmark::State& state) {
    transfer(state, g_dante);
}

// Much of the work happens outside this thread, so its own CPU time would say little; the wall
// clock is used. UseRealTime also appends "/real_time" to the name, which the lookup in main()
// depends on.
BENCHMARK(BM_DirectLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TirnProxy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Microsocks)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dante)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput by its full name while printing as usual, so main() can form
// ratios afterwards. A run without the counter leaves no entry.
class RecordingReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// The field name includes its colon. For "VmHWM:   20480 kB" atol skips the blanks and stops at
// the unit, giving 20480. For "Threads:" the number is a plain count. A missing field or process
// gives -1.
long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// All clients connect and send their whole handshake first; then every reply
// and payload is read at once. Clients past the proxy's client limit wait in
// its listen queue until a slot frees.
void thousand_clients(pid_t service) {
    LoopbackServer small(LoopbackServer::Mode::stream, {}, kSmallReply);
    std::string handshake = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1};
    // The port goes high byte first: 8080 is sent as 0x1F, 0x90.
    handshake += char(small.port() >> 8);
    handshake += char(small.port() & 0xff);
    auto start = std::chrono::steady_clock::now();
    std::vector<pollfd> polls;
    for (int i = 0; i < kConcurrentClients; ++i) {
        int fd = tirn::test::connect_loopback(1080);
        if (fd < 0 || !tirn::test::send_all(fd, handshake.data(), handshake.size())) {
            std::printf("client %d could not connect\n", i);
            if (fd >= 0) ::close(fd);
            continue;
        }
        polls.push_back({fd, POLLIN, 0});
    }
    // The proxy's own answers come before the payload: 2 bytes for the method and 10 for an IPv4
    // CONNECT reply, so 16,396 bytes in all.
    const size_t expected = 12 + kSmallReply;
    // Shares its index with polls, so finished entries must stay in place there and are only
    // marked.
    std::vector<size_t> received(polls.size(), 0);
    size_t open = polls.size();
    int served = 0;
    std::vector<char> buffer(64 << 10);
    while (open > 0) {
        // Gives up after 30 s without any activity; clients still open then are not counted as
        // served.
        int n = ::poll(polls.data(), polls.size(), 30000);
        if (n <= 0) break;
        for (size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || !polls[i].revents) continue;
            // One read per ready client and pass, so one reply cannot hold up the others; poll
            // reports whatever is left again.
            ssize_t got = ::recv(polls[i].fd, buffer.data(), buffer.size(), 0);
            if (got > 0) {
                received[i] += size_t(got);
                continue;
            }
            // Reached at end of stream or on an error. Only the exact byte count makes the client
            // served.
            if (received[i] == expected) ++served;
            ::close(polls[i].fd);
            // poll skips negative descriptors, so a closed client stays in the list without waking
            // it.
            polls[i].fd = -1;
            --open;
        }
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // VmHWM is the peak over the process's whole life, so it also covers the relay benchmarks that
    // ran earlier.
    std::printf(
        "%d concurrent clients: %d served (%zu bytes each) in %.0f ms; service peak RSS "
        "%.1f MiB (threads now %ld)\n",
        kConcurrentClients, served, expected, ms, double(status_kib(service, "VmHWM:")) / 1024.0,
        status_kib(service, "Threads:"));
}

}  // namespace

int main(int argc, char** argv) {
    char folder[] = "/tmp/tirn-socks-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    ::chmod(folder, 0755);
    g_folder = folder;
    // If the connection succeeds, another program holds the port, and the benchmark would measure
    // that one instead of the service's proxy.
    if (int taken = tirn::test::connect_loopback(1080); taken >= 0) {
        ::close(taken);
        std::fprintf(stderr, "port 1080 is in use; the service's proxy needs it\n");
        return 2;
    }

    const std::string socket = g_folder + "/service.sock";
    pid_t service = spawn({TIRN_SERVICE_EXE, "--console"}, g_folder + "/service.out",
                          {{"TIRNVPN_PIPE", socket}, {"TIRNVPN_DATA_DIR", g_folder}});
    // Waits up to about 5 s for the service. Running out is not reported here: the PROXY_START
    // check below then fails and ends the program.
    for (int i = 0; i < 500 && !tirn::test::exchange(socket, "PING"); ++i)
        std::this_thread::sleep_for(10ms);
    if (tirn::test::exchange(socket, "PROXY_START|0") !=
            std::optional<std::string>("OK|127.0.0.1|1080") ||
        !wait_listening(1080)) {
        std::fprintf(stderr, "the service's proxy did not start (run as root)\n");
        end_process(service);
        return 2;
    }
    // Taken before any relay traffic, since memory used under load may not be given back.
    long rss_idle = status_kib(service, "VmRSS:");

    g_microsocks = tirn::test::closed_port();
    pid_t microsocks = spawn({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(g_microsocks)},
                             g_folder + "/microsocks.out");
    g_dante = tirn::test::closed_port();
    {
        // The block closes the stream, so the configuration is fully written before danted reads
        // it.
        std::ofstream conf(g_folder + "/danted.conf");
        conf << "logoutput: " << g_folder << "/danted.log\n"
             << "internal: 127.0.0.1 port = " << g_dante << "\n"
             << "external: lo\nclientmethod: none\nsocksmethod: none\n"
             << "user.privileged: root\nuser.unprivileged: nobody\n"
             << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
             << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
    }
    pid_t dante = spawn({"danted", "-f", g_folder + "/danted.conf"}, g_folder + "/danted.out");
    // A missing peer does not end the run: its benchmark is skipped with an error and its ratio
    // prints as 0.00x.
    bool peers = wait_listening(g_microsocks) && wait_listening(g_dante);
    if (!peers) std::fprintf(stderr, "microsocks or danted did not start (install_packages.sh)\n");

    LoopbackServer source(LoopbackServer::Mode::stream, {}, kTransferBytes);
    g_source = &source;

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Yields 0 for a benchmark that failed or was filtered out, which the guards on the divisions
    // below rely on.
    auto rate = [&](const char* name) {
        auto it = reporter.rates.find(std::string(name) + "/real_time");
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    double direct = rate("BM_DirectLoopback");
    double tirn = rate("BM_TirnProxy");
    double micro = rate("BM_Microsocks");
    double dant = rate("BM_Dante");
    if (direct > 0) {
        std::printf("\nRelay throughput relative to the direct loopback copy (target >= 0.85x):\n");
        std::printf("  TirnVPN proxy %.2fx   microsocks %.2fx   dante %.2fx\n", tirn / direct,
                    micro / direct, dant / direct);
        if (micro > 0) std::printf("  TirnVPN proxy / microsocks: %.2fx\n", tirn / micro);
    }
    std::printf("Service RSS with the proxy idle: %.1f MiB\n", double(rss_idle) / 1024.0);
    // Must come before PROXY_STOP: it needs the proxy running and reads the live service's /proc
    // entry.
    thousand_clients(service);

    tirn::test::exchange(socket, "PROXY_STOP");
    g_source = nullptr;
    // The processes keep their output files in the folder, so they end before it is removed.
    end_process(dante);
    end_process(microsocks);
    end_process(service);
    std::string cleanup = "rm -rf " + g_folder;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
