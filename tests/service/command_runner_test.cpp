/*
 * Starts real child processes through the runner and checks what comes back: output, exit code and
 * how the run ended. The fixture gives each test its own temporary folder, where children leave
 * files that prove how far they got. The last test swaps in a recording runner instead, to see
 * what run_hidden passes down without starting a process.
 */
#include "command_runner.h"
#include "test_files.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tirn::service {
namespace {

using namespace std::chrono_literals;

class CommandRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/tirn-runner-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + folder_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }
    static std::string slurp(const std::string& path) { return test::slurp(path); }
    std::string folder_;
};

TEST_F(CommandRunnerTest, DrainsMegabytesOfOutputSoTheChildIsNeverHeld) {
    std::string done = file("done");
    std::string output;
    // The marker file is written after the pipeline ends. If the runner stopped reading once its
    // 4095 bytes were full, the pipe would fill up, the child would block and the marker would be
    // missing.
    ASSERT_TRUE(
        run_hidden("sh -c \"head -c 5000000 /dev/zero | tr '\\0' x; echo ok > " + done + "\"",
                   &output, 4096, 60s));
    EXPECT_EQ(output, std::string(4095, 'x'));
    // The child got past its big write and finished before run_hidden returned.
    EXPECT_EQ(slurp(done), "ok\n");
}

TEST_F(CommandRunnerTest, HangingChildIsLeftRunningAtTheLimit) {
    std::string pid_file = file("pid");
    std::string output;
    // The shell writes its own process id and then turns into sleep through exec, which keeps that
    // id. The id in the file is therefore the sleeping process itself. Reaching the limit still
    // returns true, since the tool did start.
    ASSERT_TRUE(run_hidden("sh -c \"echo $$ > " + pid_file + "; echo waiting; exec sleep 60\"",
                           &output, 4096, 300ms));
    // What the child said before the limit (on a loaded machine it may not
    // have got to it).
    EXPECT_TRUE(output == "waiting\n" || output.empty()) << output;
    pid_t pid = 0;
    // The child may not have written the file yet. A missing number reads as 0 through atoi, so
    // the loop waits for a positive id; passing 0 to kill would address the test's own process
    // group.
    ASSERT_TRUE(test::wait_until([&] { return (pid = std::atoi(slurp(pid_file).c_str())) > 0; }));
    // Signal 0 delivers nothing and just checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the child must still be running";
    ::kill(pid, SIGKILL);
}

TEST_F(CommandRunnerTest, MissingToolIsNotStartedAndLeavesTheOutputAlone) {
    std::string output = "untouched";
    EXPECT_FALSE(run_hidden("tirn-no-such-tool --flag", &output));
    EXPECT_EQ(output, "untouched");
    // An empty command line counts as not started too.
    EXPECT_FALSE(run_hidden("", &output));
}

TEST_F(CommandRunnerTest, ReportsHowTheToolEnded) {
    using End = ToolResult::End;
    struct Case {
        std::string line;
        std::chrono::milliseconds limit;
        End end;
        int exit_code;
    };
    // A nonzero code still counts as exited. A child ended by a signal reports 128 plus its
    // number, here 128 + 9 = 137. Where there is no exit code, because the tool did not start or
    // ran past the limit, the field is -1.
    const Case cases[] = {
        {"true", 10s, End::exited, 0},
        {"sh -c \"echo no; exit 3\"", 10s, End::exited, 3},
        {"sh -c \"kill -9 $$\"", 10s, End::exited, 128 + SIGKILL},
        {"tirn-no-such-tool", 10s, End::not_started, -1},
        {"sleep 5", 200ms, End::timed_out, -1},
    };
    for (const Case& c : cases) {
        ToolResult result = run_tool(c.line, 100, c.limit);
        EXPECT_EQ(result.end, c.end) << c.line;
        EXPECT_EQ(result.exit_code, c.exit_code) << c.line;
    }
}

TEST_F(CommandRunnerTest, CombinesStdoutAndStderrAndKeepsSizeMinusOneBytes) {
    std::string output;
    ASSERT_TRUE(run_hidden("sh -c \"printf out; printf err >&2\"", &output));
    EXPECT_EQ(output, "outerr");
    // The size includes one byte that is not filled, so 6 keeps 5 of the 9 characters.
    ASSERT_TRUE(run_hidden("sh -c \"printf 123456789\"", &output, 6));
    EXPECT_EQ(output, "12345");
    output = "untouched";
    ASSERT_TRUE(run_hidden("true", &output));
    EXPECT_EQ(output, "untouched") << "no output leaves the buffer as it was";
}

TEST_F(CommandRunnerTest, RunTrimmedStripsSpacesAndLineBreaks) {
    EXPECT_EQ(run_trimmed("sh -c \"printf '  Connected \\r\\n\\n'\""), "Connected");
    // A tool that cannot start gives the same empty string as one that prints nothing.
    EXPECT_EQ(run_trimmed("tirn-no-such-tool"), "");
}

TEST_F(CommandRunnerTest, ToolsStartFromPathWithWindowsQuotingRules) {
    // The shims of the Windows tools are first on PATH for the tests.
    std::string log = file("shim.jsonl");
    ::setenv("WINSHIM_LOG", log.c_str(), 1);
    EXPECT_TRUE(
        run_hidden("netsh advfirewall firewall add rule name=TirnVPN_KillSwitch_AllowWGExe dir=out "
                   "action=allow program=\"C:\\Program Files\\WireGuard\\wireguard.exe\""));
    ::unsetenv("WINSHIM_LOG");
    // The log shows the arguments as the tool received them: the quoted path arrives as one
    // argument without its quotes. The doubled backslashes come from JSON.
    EXPECT_EQ(slurp(log),
              "{\"tool\": \"netsh\", \"argv\": [\"advfirewall\", \"firewall\", \"add\", \"rule\", "
              "\"name=TirnVPN_KillSwitch_AllowWGExe\", \"dir=out\", \"action=allow\", "
              "\"program=C:\\\\Program Files\\\\WireGuard\\\\wireguard.exe\"]}\n");
}

// Keeps the last line and output limit it was given and answers with a fixed success.
class Recorder final : public CommandRunner {
  public:
    ToolResult run(std::string_view line, size_t max_output, std::chrono::milliseconds) override {
        last_line = std::string(line);
        last_max = max_output;
        return {ToolResult::End::exited, 0, "reply"};
    }
    std::string last_line;
    size_t last_max = 0;
};

TEST(CommandRunnerOverride, CutsCommandLinesAt8191Characters) {
    Recorder recorder;
    // Declared after the recorder, so it is destroyed first and does not outlive the runner it
    // refers to.
    ScopedRunner scope(recorder);
    std::string output;
    EXPECT_TRUE(run_hidden(std::string(9000, 'a'), &output, 2048));
    EXPECT_EQ(recorder.last_line.size(), 8191u);
    // run_hidden takes off the one byte itself before calling the runner: 2048 becomes 2047.
    EXPECT_EQ(recorder.last_max, 2047u);
    EXPECT_EQ(output, "reply");
}

}  // namespace
}  // namespace tirn::service
