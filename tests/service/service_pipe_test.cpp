// The real service program in console mode, driven over its real socket.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pipe_test_client.h"
#include "test_files.h"
#include "wait_until.h"

namespace {

using tirn::test::slurp;

using namespace std::chrono_literals;

// Creates a new folder under /tmp and returns its path, or an empty string if that fails. mkdtemp
// fills in the X's in place, which is why the template is a local array, and it makes the folder
// private to its owner; the chmod then sets the wanted mode regardless of the umask.
std::string make_folder(mode_t mode) {
    char dir[] = "/tmp/tirn-svc-XXXXXX";
    if (!::mkdtemp(dir)) return {};
    ::chmod(dir, mode);
    return dir;
}

// Runs the service program with the given arguments and environment and
// returns its exit code and standard output.
std::pair<int, std::string> run_program(const std::string& args) {
    std::string command = std::string(TIRN_SERVICE_EXE) + " " + args;
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    // Reads to the end of the output before pclose, so the program cannot stall on a full pipe
    // while it is being waited for.
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    int status = ::pclose(pipe);
    // A program ended by a signal has no exit code and is reported as -1, which no expected code
    // equals.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Owns a running service process with its data and socket folders. The caller supplies the socket
// folder so that its mode can vary. The constructor returns right after the fork, so a test has to
// wait for the socket or a log line before relying on the service.
class ConsoleService {
  public:
    explicit ConsoleService(std::string socket_folder) : folder_(std::move(socket_folder)) {
        data_ = make_folder(0755);
        socket_ = folder_ + "/TirnVPNService.sock";
        // The environment is changed in the child only, which leaves the test process and later
        // children with their own values.
        pid_ = ::fork();
        if (pid_ == 0) {
            // The stop sequence at the end runs the Windows tools: the shims.
            std::string path = std::string(TIRN_WINSHIMS) + ":" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
            ::setenv("TIRNVPN_PIPE", socket_.c_str(), 1);
            ::setenv("TIRNVPN_DATA_DIR", data_.c_str(), 1);
            if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
            ::execl(TIRN_SERVICE_EXE, TIRN_SERVICE_EXE, "--console", nullptr);
            // Reached only if execl fails. _exit ends the child at once, so it neither goes on
            // running tests nor runs the parent's exit handlers.
            _exit(127);
        }
    }
    // Waits for the process to end before deleting the folders, because the stop sequence still
    // runs after SIGTERM and needs them in place.
    ~ConsoleService() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::string cmd = "rm -rf " + data_ + " " + folder_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
    }
    bool wait_until_serving() const {
        // A failed exchange yields no reply, which simply compares unequal to PONG, so the
        // attempts before the socket exists count as "not yet".
        return tirn::test::wait_until([this] {
            return tirn::test::exchange(socket_, "PING") == std::optional<std::string>("PONG");
        });
    }
    const std::string& socket() const { return socket_; }
    std::string log() const { return slurp(data_ + "/service.log"); }

  private:
    std::string folder_, data_, socket_;
    pid_t pid_ = -1;
};

// One service is started for the whole suite and shared by its tests. Its log therefore grows from
// test to test, and a search in it can also find lines from earlier ones.
class ServicePipe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ConsoleService(make_folder(0755));
        ASSERT_TRUE(service_->wait_until_serving());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    static std::optional<std::string> send(std::string_view request) {
        return tirn::test::exchange(service_->socket(), request);
    }
    static ConsoleService* service_;
};
ConsoleService* ServicePipe::service_ = nullptr;

TEST_F(ServicePipe, RequestSyntaxOverTheRealSocket) {
    struct Case {
        std::string request;
        std::string reply;
    };
    // Verbs are case-sensitive, and an unknown one is echoed without its fields. A bare CR LF is
    // trimmed to an empty verb and still answered, unlike a request of no bytes. The last case is
    // 4 + 8187 = 8191 bytes long.
    const Case cases[] = {
        {"PING", "PONG"},
        {"PING|with|extra|fields", "PONG"},
        {"PING\r\n\r\n", "PONG"},
        {"ping", "ERROR|Unknown command: ping"},
        {"Ping\r\n", "ERROR|Unknown command: Ping"},
        {"\r\n", "ERROR|Unknown command: "},
        {"NO_SUCH_VERB|1|2|3|4|5|6|7|8", "ERROR|Unknown command: NO_SUCH_VERB"},
        {"PING" + std::string(8191 - 4, '|'), "PONG"},  // exactly the largest request
    };
    for (const Case& c : cases)
        EXPECT_EQ(send(c.request), std::optional<std::string>(c.reply)) << c.request.substr(0, 40);
}

TEST_F(ServicePipe, DispatcherLogsRequestAndResponse) {
    ASSERT_EQ(send("PING|a|b\r\n"), std::optional<std::string>("PONG"));
    std::string log = service_->log();
    // The line feed directly after b shows that the request's own CR LF was trimmed before
    // logging; otherwise it would appear here in escaped form.
    EXPECT_NE(log.find("] Received command: PING|a|b\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Response: PONG\n"), std::string::npos);
}

TEST_F(ServicePipe, OverlongOrEmptyRequestGetsNoReply) {
    // One byte more than the largest request accepted above.
    EXPECT_EQ(send(std::string(8192, 'P')), std::nullopt);
    EXPECT_EQ(send(""), std::nullopt);
    std::string log = service_->log();
    size_t first = log.find("Pipe read failed");
    ASSERT_NE(first, std::string::npos);
    // Searching from first + 1 asks for a second entry, as both bad requests have to leave one.
    EXPECT_NE(log.find("Pipe read failed", first + 1), std::string::npos);
    EXPECT_EQ(send("PING"), std::optional<std::string>("PONG")) << "the service keeps serving";
}

TEST_F(ServicePipe, AdministratorVerbsAreRefusedForOrdinaryUsers) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as both kinds of caller";
    // Shows that the verb succeeds for root, so the refusal further down comes from who is calling
    // and not from the request.
    EXPECT_EQ(send("SPLIT_SET_METRIC|5"), std::optional<std::string>("OK"));

    // A client process that drops to nobody (uid 65534) before connecting.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The group has to go first: once setuid has given up root, the process may no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        // The PING after the refused verb shows that an ordinary user can still reach the service.
        // A missing reply is written as "none", so it shows up in the comparison.
        std::string results =
            tirn::test::exchange(service_->socket(), "SPLIT_SET_METRIC|5").value_or("none") + "\n" +
            tirn::test::exchange(service_->socket(), "PING").value_or("none");
        ssize_t ignored = ::write(fds[1], results.data(), results.size());
        (void)ignored;
        _exit(0);
    }
    ::close(fds[1]);
    std::string results;
    char buf[256];
    ssize_t n;
    // The read ends only when no write end is left open, which is why the parent closed its own
    // copy just before.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        results.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(results, "ERROR|Access denied\nPONG");
    EXPECT_NE(service_->log().find("Refused SPLIT_SET_METRIC: the caller is not an administrator"),
              std::string::npos);
}

// Cannot use wait_until_serving, since the service is expected never to answer here. It waits for
// the failure to appear in the log instead, then confirms that the socket gives no reply.
TEST(ServiceSocketFolder, RefusesAFolderOthersCanWriteTo) {
    ConsoleService service(make_folder(0777));
    EXPECT_TRUE(tirn::test::wait_until([&] {
        return service.log().find("CreateNamedPipe failed, err=13") != std::string::npos;
    })) << service.log();
    EXPECT_EQ(tirn::test::exchange(service.socket(), "PING"), std::nullopt);
}

// These runs end by themselves, so they go through run_program. Output is compared in full, which
// means a change to the usage text has to be made here too. Unrecognised or absent arguments print
// the usage and still exit with 0, while a failed install or removal exits with 1.
TEST(ServiceCommandLine, ModesAndTextsWithoutAnScm) {
    const std::string usage =
        "Usage:\n"
        "  tirnvpn_service --install   Install and start the service\n"
        "  tirnvpn_service --remove    Stop and remove the service\n"
        "  tirnvpn_service --console   Run in console mode (debug)\n"
        "\n"
        "Note: --install and --remove require admin privileges.\n";
    struct Case {
        std::string args;
        int exit_code;
        std::string output;
    };
    const Case cases[] = {
        {"", 0, usage},
        {"--INSTALL", 0, usage},  // arguments are case-sensitive
        {"--install", 1, "Error: Cannot open SCM (run as admin)\n"},
        {"--remove", 1, "Error: Cannot open SCM (run as admin)\n"},
    };
    for (const Case& c : cases) {
        auto [code, out] = run_program(c.args);
        EXPECT_EQ(code, c.exit_code) << c.args;
        EXPECT_EQ(out, c.output) << c.args;
    }
}

}  // namespace
