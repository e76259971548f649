/*
 * Builds a temporary folder tree around a copy of the service, starts it as a child process and
 * talks to it over its socket. The constructor prepares the files and then calls launch, which
 * returns right after the fork, so wait_until_serving belongs before the first request. Requests
 * go through exchange, either from this process or from a forked child with another uid. The
 * shims' calls come back through a log file, and seen_ remembers how much of it take_calls has
 * handed out.
 */
#include "shimmed_service.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "pipe_test_client.h"
#include "test_files.h"

namespace tirn::test {

namespace {

using namespace std::chrono_literals;

// A raw string, so \r\n stays as JSON escapes and becomes a line end when the scenario is parsed.
constexpr char kDefaultScenario[] = R"({"rules": [{"tool": "vpncore", "sleep": 60},
                  {"tool": "rasdial", "stdout": "Successfully connected\r\n"}]})";

// Escapes quotes and backslashes; other characters pass through unchanged. The text a"b becomes
// "a\"b", outer quotes included.
std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Lines read_lines(const std::string& path) {
    Lines out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The result is compared as text, so the spaces after colons and commas count: sc with stop and x
// gives {"tool": "sc", "argv": ["stop", "x"]}.
std::string shim_call(const std::string& tool, const Lines& argv) {
    std::string out = "{\"tool\": " + json_string(tool) + ", \"argv\": [";
    for (size_t i = 0; i < argv.size(); ++i)
        out += (i ? ", " : "") + json_string(argv[i]);
    return out + "]}";
}

ShimmedService::ShimmedService(Options options) : options_(std::move(options)) {
    char dir[] = "/tmp/tirn-shimmed-XXXXXX";
    root_ = ::mkdtemp(dir) ? dir : "";
    // Unprivileged callers must reach the socket inside.
    ::chmod(root_.c_str(), 0755);
    folder_ = root_ + "/svc";
    data_ = root_ + "/data/TirnVPN";
    ::mkdir(folder_.c_str(), 0755);
    ::mkdir((folder_ + "/openvpn").c_str(), 0755);
    ::mkdir((root_ + "/data").c_str(), 0755);
    ::mkdir(data_.c_str(), 0755);
    // cp keeps the file name and launch runs folder_/tirnvpn_service, so TIRN_SERVICE_EXE has to
    // end in that name.
    std::string copy = "cp " + std::string(TIRN_SERVICE_EXE) + " " + folder_ + "/";
    if (std::system(copy.c_str()) != 0) std::fprintf(stderr, "cannot copy the service\n");
    shims_ = std::string(TIRN_SOURCE_DIR) + "/tests/fixtures/winshims";
    ::mkdir((folder_ + "/wireguard").c_str(), 0755);
    // Both paths link to the one shim script, so a tool started by its full path reaches the shim
    // whatever PATH holds.
    for (const std::string& tool : {core(), folder_ + "/wireguard/wireguard.exe"})
        if (::symlink((shims_ + "/winshim.py").c_str(), tool.c_str()) != 0)
            std::fprintf(stderr, "cannot link %s\n", tool.c_str());
    socket_ = root_ + "/TirnVPNService.sock";
    shim_log_ = root_ + "/calls.jsonl";
    std::ofstream(root_ + "/scenario.json")
        << (options_.scenario.empty() ? kDefaultScenario : options_.scenario);

    // Creating a network namespace takes root; without it launch runs the service in the host's
    // network.
    isolated_ = ::geteuid() == 0;
    launch();
}

void ShimmedService::launch() {
    // Set last, for the service alone: the namespace set-up needs the tools.
    std::string service_path = options_.path ? *options_.path : shims_ + ":" + std::getenv("PATH");
    // From here the child becomes the service or exits with 126 or 127; the parent just keeps its
    // pid.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setenv("TIRNVPN_PIPE", socket_.c_str(), 1);
        ::setenv("TIRNVPN_DATA_DIR", data_.c_str(), 1);
        ::setenv("WINSHIM_LOG", shim_log_.c_str(), 1);
        ::setenv("WINSHIM_SCENARIO", (root_ + "/scenario.json").c_str(), 1);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
        std::string exe = folder_ + "/tirnvpn_service";
        // unshare and sh both replace themselves by exec, so pid_ ends up as the service's own pid
        // and signals reach it directly. The && chain stops at the first failing ip command, and
        // the service then does not start.
        if (isolated_) {
            // One physical adapter with a gateway, in a namespace of our own.
            std::string script =
                "ip link set lo up && ip link add eth9 type veth peer name eth9p && "
                "ip addr add 192.0.2.10/24 dev eth9 && ip link set eth9p up && ip link set "
                "eth9 up && "
                "ip route add default via 192.0.2.1 dev eth9 && PATH=\"$1\" exec " +
                exe + " --console";
            ::execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), "sh",
                     service_path.c_str(), nullptr);
        } else {
            ::setenv("PATH", service_path.c_str(), 1);
            ::execl(exe.c_str(), exe.c_str(), "--console", nullptr);
        }
        // Reached when exec failed; _exit leaves the parent's exit handlers and buffered output
        // alone.
        _exit(127);
    }
}

void ShimmedService::end_service(int signal) {
    ::kill(pid_, signal);
    // 6000 rounds of 10 ms allow about a minute before SIGKILL.
    for (int i = 0; i < 6000; ++i) {
        // WNOHANG gives 0 while the service runs; its pid means it has ended and has been reaped.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Call end_service first, since launch overwrites pid_. seen_ is kept, so take_calls carries on in
// the same log.
void ShimmedService::restart() {
    launch();
}

ShimmedService::~ShimmedService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::string cmd = "rm -rf " + root_;
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "cleanup of %s failed\n", root_.c_str());
}

bool ShimmedService::wait_until_serving() const {
    // 500 pauses of 10 ms, about 5 s plus the time of the attempts; a socket that does not exist
    // yet counts as no answer.
    for (int i = 0; i < 500; ++i) {
        if (send("PING") == std::optional<std::string>("PONG")) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::optional<std::string> ShimmedService::send(std::string_view request) const {
    return exchange(socket_, request);
}

// The child reports through a pipe with a leading mark: "1PONG" for the reply PONG, "0" for no
// reply. An empty pipe or a non-zero exit also reads as nullopt.
std::optional<std::string> ShimmedService::send_as(std::string_view request, uid_t uid) const {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Groups go first, then gid, then uid: once the uid is dropped, the right to change the
        // others is gone.
        if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) _exit(3);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(3);
        std::optional<std::string> reply = exchange(socket_, request);
        std::string out = reply ? "1" + *reply : "0";
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        _exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Read to the end before waitpid, or a reply larger than the pipe's buffer would block the
    // child. The end shows because the parent has closed its own write end.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty() || out[0] != '1')
        return std::nullopt;
    return out.substr(1);
}

bool ShimmedService::pings_within(std::chrono::milliseconds limit) const {
    // A thread of its own, left behind if the service never answers, so a
    // frozen service fails the check instead of hanging the test.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    // The thread may outlive this call and the object, so it holds the promise by shared pointer
    // and a copy of the path.
    std::thread([answer, socket = socket_] {
        answer->set_value(exchange(socket, "PING") == std::optional<std::string>("PONG"));
    }).detach();
    return answered.wait_for(limit) == std::future_status::ready && answered.get();
}

Lines ShimmedService::take_calls() {
    Lines all = read_lines(shim_log_);
    // With 3 lines seen and 5 in the log, the last 2 are returned; min keeps the start inside a
    // log that got shorter.
    Lines fresh(all.begin() + long(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return fresh;
}

std::string ShimmedService::log() const {
    return slurp(data_ + "/service.log");
}

}  // namespace tirn::test
