// The split-tunnel state machine on the recording filter platform, with the
// route and PowerShell command lines taken by a recording runner.
#include "split_tunnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_runner.h"
#include "dispatcher.h"
#include "platform/command_line_split.h"
#include "platform/posix/recording_filter_engine.h"
#include "service_log.h"

namespace tirn::service {
namespace {

using platform::FilterStore;
using platform::RecordedFilter;

// Reads the whole log file anew on each call. If the file does not exist yet, the stream inserts
// nothing and the result is an empty string.
std::string log_text() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Answers the gateway query and the tunnel-route script like PowerShell on a
// machine with one Ethernet adapter; records every command line.
class ScriptedRunner final : public CommandRunner {
  public:
    // Picks the answer by a substring of the line and ignores the size and time arguments. Any
    // line it does not recognise still counts as exited with code 0 and no output, so route
    // commands succeed here without touching the machine.
    ToolResult run(std::string_view line, size_t, std::chrono::milliseconds) override {
        lines.emplace_back(line);
        ToolResult result{ToolResult::End::exited, 0, {}};
        if (line.find("-DestinationPrefix '0.0.0.0/0'") != std::string_view::npos)
            result.output = gateway_output;
        if (line.find("$wg = Get-NetAdapter") != std::string_view::npos)
            result.output = readd_output;
        return result;
    }
    std::vector<std::string> lines;
    // The trailing CR LF is what PowerShell prints after Write-Output. The replies expected below
    // end in a bare 7, so save_gateway() has to drop it.
    std::string gateway_output = "192.168.1.1|Ethernet|7\r\n";
    std::string readd_output = "VPN routes re-added via 10.2.0.2 IF 12\r\n";
};

// add() looks up an application id for the file and fails when there is none, so the path has to
// exist where the tests run.
const std::string kProgram = "/bin/sh";  // any file that exists

// Member order matters. split_ is declared after the store, the runner and the scope that installs
// the runner, so it is destroyed before them and never outlives what it refers to.
class SplitTunnelTest : public ::testing::Test {
  protected:
    // The log file carries over from one test to the next. Its length at the start marks where
    // this test's lines begin; log() cuts there, and substr would throw if the file were ever
    // shorter than the mark.
    void SetUp() override { log_mark_ = log_text().size(); }
    // The log lines written by this test only.
    std::string log() const { return log_text().substr(log_mark_); }
    // Matches a complete message: "] " closes the prefix and the newline closes the entry. Looking
    // for "ifIndex=1" therefore does not succeed on a line that ends in "ifIndex=12".
    bool logged(const std::string& line) const {
        return log().find("] " + line + "\n") != std::string::npos;
    }
    // The pointers lead into store_.filters, so they must be used before a call that removes those
    // filters.
    std::vector<const RecordedFilter*> filters(RecordedFilter::Action action) const {
        std::vector<const RecordedFilter*> out;
        for (const auto& [id, f] : store_.filters)
            if (f.action == action) out.push_back(&f);
        return out;
    }
    // Saved gateway, engine open, one program permitted.
    void set_up_split() {
        // A failed ASSERT returns only from this helper, not from the calling test. The gateway
        // query made here is also the first entry in runner_.lines, which is why tests that count
        // commands clear the list or allow for it.
        ASSERT_EQ(split_.save_gateway(), "OK|192.168.1.1|Ethernet|7");
        ASSERT_EQ(split_.init(12), "OK");
        ASSERT_EQ(split_.add(kProgram), "OK");
    }

    FilterStore store_;
    ScriptedRunner runner_;
    ScopedRunner scope_{runner_};
    // The lambda runs only when the engine is opened, so a test can still set open_error on the
    // store after the fixture is built and before the first init() or add().
    SplitTunnel split_{[this] { return platform::open_recording_engine(store_); }};
    size_t log_mark_ = 0;
};

TEST_F(SplitTunnelTest, AddBeforeInitOpensTheEngineWithProviderSubLayerAndPermit) {
    EXPECT_EQ(split_.add(kProgram), "OK");
    EXPECT_TRUE(split_.engine_open());

    ASSERT_EQ(store_.providers.size(), 1u);
    // begin() is enough because the size check above has established that there is exactly one
    // entry.
    const auto& [provider_key, provider] = *store_.providers.begin();
    EXPECT_EQ(provider_key, "{e1a2b3c4-d5e6-f7a8-b9c0-d1e2f3a4b5c6}");
    EXPECT_EQ(provider.name, "TirnVPN Split Tunnel");
    EXPECT_EQ(provider.description, "TirnVPN app-based split tunneling");
    ASSERT_EQ(store_.sublayers.size(), 1u);
    const auto& [sublayer_key, sublayer] = *store_.sublayers.begin();
    EXPECT_EQ(sublayer_key, "{a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6}");
    EXPECT_EQ(sublayer.name, "TirnVPN Split Tunnel Sublayer");
    // 0xFFFF is the largest value a 16-bit sublayer weight can hold.
    EXPECT_EQ(sublayer.weight, 0xFFFF);

    auto permits = filters(RecordedFilter::Action::permit);
    ASSERT_EQ(permits.size(), 1u);
    EXPECT_EQ(permits[0]->name, "TirnVPN Bypass App PERMIT");
    EXPECT_EQ(permits[0]->description, kProgram);
    EXPECT_EQ(permits[0]->app_id, "app:" + kProgram);
    // Within a sublayer, WFP evaluates heavier filters first. Weight 15 therefore ranks a permit
    // ahead of the default block, which the apply test expects at weight 1; lowering it below the
    // block would cut off the bypassed programs.
    EXPECT_EQ(permits[0]->weight, 15);
    EXPECT_EQ(platform::to_string(permits[0]->sublayer_key), sublayer_key);

    EXPECT_TRUE(logged("WFP engine initialized"));
    // The permit is the only filter in the store at this point, so the first id is the one that
    // the log line must name.
    EXPECT_TRUE(logged("WFP bypass PERMIT filter added for /bin/sh (id=" +
                       std::to_string(store_.filters.begin()->first) + ")"))
        << log();
}

TEST_F(SplitTunnelTest, InitRecordsTheTunnelIndexAndOpensOnce) {
    EXPECT_EQ(split_.init(12), "OK");
    // The second call replaces the stored index, 12 by 0, but finds the engine open and must not
    // open another session.
    EXPECT_EQ(split_.init(0), "OK");
    EXPECT_EQ(split_.tunnel_index(), 0u);
    // WFP removes the objects of a dynamic session when the session ends, so filters added through
    // it do not outlive the process.
    EXPECT_EQ(store_.journal.front(), "open dynamic session");
    EXPECT_EQ(std::count(store_.journal.begin(), store_.journal.end(), "open dynamic session"), 1);
    EXPECT_TRUE(logged("Split tunnel init, tunnel ifIndex=12"));
    EXPECT_TRUE(logged("Split tunnel init, tunnel ifIndex=0"));
}

TEST_F(SplitTunnelTest, AddFailuresReplyTheFilterError) {
    EXPECT_EQ(split_.add("/no/such/program.exe"), "ERROR|WFP filter add failed");
    EXPECT_TRUE(logged("WFP get app ID failed for /no/such/program.exe: 2"));

    // The application-id lookup takes at most 259 UTF-16 units; a longer
    // path is refused rather than cut to another file's name.
    std::string long_path = "/" + std::string(258, 'a');
    // One slash and 258 letters make exactly 259 units. The lookup is therefore tried and fails
    // with 2 because no such file exists, the same code as for the short path above.
    EXPECT_EQ(split_.add(long_path), "ERROR|WFP filter add failed");
    EXPECT_TRUE(logged("WFP get app ID failed for " + long_path + ": 2")) << "259 units pass";
    // The two added bytes are one UTF-8 character and one UTF-16 unit, so the path has 261 bytes
    // but 260 units, one past the limit. The code 206 in the log shows that it was refused for its
    // length and not as a missing file.
    std::string too_long = "/" + std::string(258, 'a') + "\xC3\xA9";  // 260 units
    EXPECT_EQ(split_.add(too_long), "ERROR|WFP filter add failed");
    EXPECT_TRUE(logged("WFP get app ID failed for " + too_long + ": 206"));
    EXPECT_TRUE(filters(RecordedFilter::Action::permit).empty());
}

TEST_F(SplitTunnelTest, EngineThatCannotOpen) {
    store_.open_error = 5;
    // init() replies OK even though the open failed. The error code reaches only the log, and the
    // caller first learns of the problem from the reply to add().
    EXPECT_EQ(split_.init(3), "OK");
    EXPECT_TRUE(logged("WFP engine open failed: 5"));
    EXPECT_EQ(split_.add(kProgram), "ERROR|WFP filter add failed");
    EXPECT_FALSE(split_.engine_open());
    EXPECT_TRUE(store_.empty());
}

TEST_F(SplitTunnelTest, RemoveClearsEveryBypassFilterNotOnlyTheNamedOne) {
    ASSERT_EQ(split_.add("/bin/sh"), "OK");
    ASSERT_EQ(split_.add("/usr/bin/env"), "OK");
    // Two permits must exist first, otherwise the empty store below would not show that removal
    // reaches beyond a single program.
    ASSERT_EQ(filters(RecordedFilter::Action::permit).size(), 2u);
    EXPECT_EQ(split_.remove_all(), "OK");
    EXPECT_TRUE(store_.filters.empty());
    EXPECT_EQ(split_.bypass_count(), 0u);
    EXPECT_TRUE(split_.engine_open());
    EXPECT_TRUE(logged("WFP all bypass filters cleared"));
    // Unlike clear(), remove_all() runs no route command: it touches filters only, and the engine
    // stays open for the next add().
    EXPECT_TRUE(runner_.lines.empty());
}

TEST_F(SplitTunnelTest, ApplyBeforeSaveOnlyLogsTheSkip) {
    // The engine is opened on purpose, so the missing block below can only come from the missing
    // gateway and not from a closed engine.
    ASSERT_EQ(split_.init(12), "OK");
    EXPECT_EQ(split_.apply_routes(), "OK");
    EXPECT_TRUE(runner_.lines.empty());
    EXPECT_TRUE(filters(RecordedFilter::Action::block).empty());
    EXPECT_TRUE(logged("SplitTunnelApplyRoutes: no saved gateway — skip"));
}

TEST_F(SplitTunnelTest, GatewayQueryIsThePowerShellLineWindowsHandsOverIntact) {
    // Only the command line matters in this test, so the output is empty and the reply is not
    // looked at.
    runner_.gateway_output = "";
    split_.save_gateway();
    ASSERT_EQ(runner_.lines.size(), 1u);
    // The script as PowerShell has to receive it, with plain double quotes around the Write-Output
    // text.
    const std::string script =
        "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Where-Object { $_.InterfaceAlias "
        "-notlike '*WireGuard*' -and $_.InterfaceAlias -ne 'TirnVPN' } | Sort-Object RouteMetric "
        "| Select-Object -First 1; Write-Output "
        "\"$($r.NextHop)|$($r.InterfaceAlias)|$($r.InterfaceIndex)\"";
    // The same script as it travels on the command line: wrapped in quotes, with each inner quote
    // written as \". Without the backslashes, the Windows splitting rules would take the inner
    // quotes as delimiters and drop them from the script.
    EXPECT_EQ(runner_.lines[0],
              "powershell -NoProfile -Command \"$r = Get-NetRoute "
              "-DestinationPrefix '0.0.0.0/0' | Where-Object { $_.InterfaceAlias "
              "-notlike '*WireGuard*' -and $_.InterfaceAlias -ne 'TirnVPN' } | "
              "Sort-Object RouteMetric | Select-Object -First 1; Write-Output "
              "\\\"$($r.NextHop)|$($r.InterfaceAlias)|$($r.InterfaceIndex)\\\"\"");
    std::vector<std::string> argv = platform::split_windows_command_line(runner_.lines[0]);
    // The four arguments are powershell, -NoProfile, -Command and the whole script as one piece.
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[3], script);
}

// Holds bare pointers, so the strings behind them must live as long as the tests. That is why the
// long output and reply are constants at namespace scope and not temporaries inside the table.
struct GatewayCase {
    const char* output;
    const char* reply;
};

class SaveGateway : public SplitTunnelTest, public ::testing::WithParamInterface<GatewayCase> {};

// Starting from a saved 10.0.0.1 / "Old" / 3: what each query output leaves.
TEST_P(SaveGateway, KeepsWhatTheOutputLeavesOut) {
    // The first query stores known values, so that a field left untouched by the second one can be
    // told from a field that was overwritten with nothing.
    runner_.gateway_output = "10.0.0.1|Old|3";
    ASSERT_EQ(split_.save_gateway(), "OK|10.0.0.1|Old|3");
    runner_.gateway_output = GetParam().output;
    EXPECT_EQ(split_.save_gateway(), GetParam().reply);
}

// One character more than the 63 that the expected reply keeps of a gateway; the alias below
// exceeds its 255 by 45.
const std::string kGateway64(64, '1');
const std::string kAlias300(300, 'A');
const std::string kLongOutput = kGateway64 + "|" + kAlias300 + "|9";
// Each field is cut on its own after the output has been split at the bars. The index 9 behind the
// overlong alias still arrives, which it would not if the output as a whole were cut short.
const std::string kLongReply =
    "OK|" + kGateway64.substr(0, 63) + "|" + kAlias300.substr(0, 255) + "|9";

INSTANTIATE_TEST_SUITE_P(
    Outputs, SaveGateway,
    ::testing::Values(GatewayCase{"192.168.1.1|Ethernet|7\r\n", "OK|192.168.1.1|Ethernet|7"},
                      GatewayCase{"", "OK|10.0.0.1|Old|3"},        // nothing printed
                      GatewayCase{"  \r\n", "OK|10.0.0.1|Old|3"},  // only blanks
                      GatewayCase{"no bar at all", "OK|10.0.0.1|Old|3"},
                      GatewayCase{"192.168.5.1|Wi-Fi", "OK|192.168.5.1|Old|3"},  // one bar
                      GatewayCase{"||", "OK|||0"},  // no IPv4 default route at all
                      GatewayCase{"192.168.5.1|Wi-Fi|x", "OK|192.168.5.1|Wi-Fi|0"},
                      GatewayCase{kLongOutput.c_str(), kLongReply.c_str()}));

TEST_F(SplitTunnelTest, SaveGatewayWithEmptyOutputAtFirstGivesEmptyValues) {
    runner_.gateway_output = "";
    // Empty output keeps the old values, and on a fresh object these are two empty texts and index
    // 0.
    EXPECT_EQ(split_.save_gateway(), "OK|||0");
    EXPECT_TRUE(logged("Original gateway:  via  (idx=0)"));
}

TEST_F(SplitTunnelTest, ApplyRoutesAddsPhysicalRoutesAndTheDefaultBlock) {
    set_up_split();
    // Drops the gateway query, so that index 0 below is the first command of apply_routes()
    // itself.
    runner_.lines.clear();
    EXPECT_EQ(split_.apply_routes(), "OK");

    ASSERT_EQ(runner_.lines.size(), 4u);
    EXPECT_EQ(runner_.lines[0], split_commands::powershell(split_commands::kCatchAllRemoval));
    EXPECT_EQ(runner_.lines[1], "route add 0.0.0.0 mask 128.0.0.0 192.168.1.1 metric 5 IF 7");
    EXPECT_EQ(runner_.lines[2], "route add 128.0.0.0 mask 128.0.0.0 192.168.1.1 metric 5 IF 7");
    EXPECT_EQ(runner_.lines[3], split_commands::powershell(split_commands::kTunnelRouteReadd));
    // The scripts as PowerShell receives them.
    auto argv = platform::split_windows_command_line(runner_.lines[3]);
    ASSERT_EQ(argv.size(), 4u);
    // The run of three spaces has to survive the split, which shows that the script stays one
    // quoted argument.
    EXPECT_NE(argv[3].find("if ($wg) {   $gw = (Get-NetIPAddress"), std::string::npos);
    EXPECT_NE(argv[3].find("Write-Output \"VPN routes re-added via $gw IF $($wg.ifIndex)\" }"),
              std::string::npos);
    argv = platform::split_windows_command_line(runner_.lines[0]);
    ASSERT_EQ(argv.size(), 4u);
    EXPECT_EQ(argv[3], split_commands::kCatchAllRemoval);

    auto blocks = filters(RecordedFilter::Action::block);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->name, "TirnVPN SplitTunnel Default Block");
    EXPECT_EQ(blocks[0]->description, "Block non-bypass apps on physical adapter");
    // The lightest of the weights used here, so the block applies only to traffic that no permit
    // has matched.
    EXPECT_EQ(blocks[0]->weight, 1);
    EXPECT_EQ(blocks[0]->interface_luid, platform::recorded_luid(7)) << "a LUID, not the index";
    // An id of 0 means that no default block is in place, as the test for an interface without a
    // LUID relies on.
    EXPECT_NE(split_.default_block_id(), 0u);

    EXPECT_TRUE(logged("Deleted WG catch-all routes"));
    EXPECT_TRUE(logged("Added physical routes (metric 5) via 192.168.1.1 IF 7"));
    // The CR LF of the tool output appears in the log as the visible text \x0d\x0a, so output from
    // a command cannot start a log line of its own.
    EXPECT_TRUE(logged(
        "Re-added VPN routes (metric 50): VPN routes re-added via 10.2.0.2 IF 12\\x0d\\x0a"));
    EXPECT_TRUE(logged("WFP default-block on physical IF 7 added (id=" +
                       std::to_string(split_.default_block_id()) + ")"));
}

TEST_F(SplitTunnelTest, ApplyWithoutAnEngineAddsRoutesButNoBlock) {
    ASSERT_EQ(split_.save_gateway(), "OK|192.168.1.1|Ethernet|7");
    EXPECT_EQ(split_.apply_routes(), "OK");
    // Five lines because the list is not cleared here: the gateway query and then the four
    // commands of apply_routes().
    EXPECT_EQ(runner_.lines.size(), 5u);
    // apply_routes() does not open the engine by itself, whereas add() does.
    EXPECT_TRUE(store_.empty());
}

TEST_F(SplitTunnelTest, SecondApplyReplacesTheDefaultBlockSoClearStillRemovesIt) {
    set_up_split();
    ASSERT_EQ(split_.apply_routes(), "OK");
    uint64_t first = split_.default_block_id();
    ASSERT_EQ(split_.apply_routes(), "OK");
    // A new id together with a count of one means that the first block was deleted and not merely
    // forgotten. Only one id is exposed, so a forgotten block would go on stopping traffic on the
    // physical adapter.
    EXPECT_NE(split_.default_block_id(), first);
    EXPECT_EQ(filters(RecordedFilter::Action::block).size(), 1u);

    EXPECT_EQ(split_.clear(), "OK");
    EXPECT_TRUE(store_.filters.empty()) << "no block is left on the physical interface";
}

TEST_F(SplitTunnelTest, DefaultBlockForAnInterfaceWithoutLuidFails) {
    store_.unknown_interfaces.insert(7);
    set_up_split();
    // A failed block does not change the reply: it is still OK, the id stays 0 and the log carries
    // the error.
    EXPECT_EQ(split_.apply_routes(), "OK");
    EXPECT_EQ(split_.default_block_id(), 0u);
    EXPECT_TRUE(filters(RecordedFilter::Action::block).empty());
    EXPECT_TRUE(logged("WFP default-block add failed: 2"));
}

TEST_F(SplitTunnelTest, ClearRemovesBlockFiltersAndRoutesButKeepsTheEngine) {
    set_up_split();
    ASSERT_EQ(split_.apply_routes(), "OK");
    runner_.lines.clear();
    EXPECT_EQ(split_.clear(), "OK");
    // The deletes name the saved gateway, so they are aimed at the two routes that apply_routes()
    // added. The list also shows that clear() runs nothing else, such as a script to restore the
    // catch-all routes.
    EXPECT_EQ(runner_.lines,
              (std::vector<std::string>{"route delete 0.0.0.0 mask 128.0.0.0 192.168.1.1",
                                        "route delete 128.0.0.0 mask 128.0.0.0 192.168.1.1"}));
    EXPECT_TRUE(store_.filters.empty());
    // The sublayer and the open engine stay, so a later add() can go straight on to its filter.
    EXPECT_EQ(store_.sublayers.size(), 1u);
    EXPECT_TRUE(split_.engine_open());
    EXPECT_TRUE(logged("Split tunnel routes removed"));
    EXPECT_TRUE(logged("WFP all bypass filters cleared"));
}

TEST_F(SplitTunnelTest, CleanupTearsDownInOrderAndTwiceIsHarmless) {
    set_up_split();
    ASSERT_EQ(split_.apply_routes(), "OK");
    // Both ids must be read before cleanup(), since afterwards the store is empty and the expected
    // journal could not be built.
    uint64_t block = split_.default_block_id();
    uint64_t permit = 0;
    for (const auto& [id, f] : store_.filters)
        if (f.action == RecordedFilter::Action::permit) permit = id;
    store_.journal.clear();
    runner_.lines.clear();

    EXPECT_EQ(split_.cleanup(), "OK");
    // The order is part of the contract. WFP refuses to delete a sublayer that filters still refer
    // to, or a provider still in use, so filters go first, then the sublayer, then the provider,
    // and the session closes last.
    EXPECT_EQ(
        store_.journal,
        (std::vector<std::string>{
            "delete filter " + std::to_string(block), "delete filter " + std::to_string(permit),
            "delete sublayer {a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6}",
            "delete provider {e1a2b3c4-d5e6-f7a8-b9c0-d1e2f3a4b5c6}", "close session"}));
    EXPECT_TRUE(store_.empty());
    EXPECT_EQ(store_.open_sessions, 0);
    EXPECT_FALSE(split_.engine_open());
    // The routes go in the cleanup's own step and again in the teardown's.
    EXPECT_EQ(runner_.lines.size(), 4u);
    // Two rounds of the two deletes make the four lines counted above, and the first round starts
    // with the lower half of the address space.
    EXPECT_EQ(runner_.lines[0], "route delete 0.0.0.0 mask 128.0.0.0 192.168.1.1");

    store_.journal.clear();
    runner_.lines.clear();
    // The first cleanup() has already logged the same message, so the search below starts behind
    // it and can only find the second one.
    size_t mark = log().size();
    EXPECT_EQ(split_.cleanup(), "OK");
    // With no session and no saved gateway left, the second call has nothing to delete and runs no
    // route command; only its log line appears.
    EXPECT_TRUE(store_.journal.empty());
    EXPECT_TRUE(runner_.lines.empty());
    EXPECT_NE(log().find("] WFP cleaned up\n", mark), std::string::npos);

    // The gateway texts are gone, the indexes stay.
    runner_.gateway_output = "";
    // Empty output leaves the stored values alone, so the reply exposes them: two empty texts and
    // the index 7 from the start of the test.
    EXPECT_EQ(split_.save_gateway(), "OK|||7");
}

TEST_F(SplitTunnelTest, The257thFilterIsRefusedSoClearLeavesNothingBehind) {
    // The same program is added each time. Duplicates are not merged, so each call takes one of
    // the 256 places.
    for (size_t i = 0; i < kMaxBypassFilters; ++i)
        ASSERT_EQ(split_.add(kProgram), "OK") << i;
    // The limit is checked before a filter exists: the store still holds 256 afterwards, so no
    // filter is created whose id could not be kept for clear().
    EXPECT_EQ(split_.add(kProgram), "ERROR|WFP filter add failed");
    EXPECT_TRUE(logged("WFP bypass filter limit (256) reached, not added for /bin/sh"));
    EXPECT_EQ(filters(RecordedFilter::Action::permit).size(), 256u);

    EXPECT_EQ(split_.clear(), "OK");
    EXPECT_TRUE(store_.filters.empty());
    EXPECT_EQ(split_.add(kProgram), "OK") << "room again after the clear";
}

TEST(SplitCommands, FieldCountsAndAccessOfTheVerbs) {
    struct Case {
        const char* request;
        Caller caller;
        const char* reply;
    };
    // The rows run in order against state that lasts between dispatches. The first three show that
    // a user is denied, the next three that a verb without its field counts as unknown, and the
    // rest must succeed or fail as listed. SPLIT_CLEANUP has to follow the successful SPLIT_ADD,
    // or the store would not be empty at the end.
    const Case cases[] = {
        {"SPLIT_INIT", Caller::user, "ERROR|Access denied"},
        {"SPLIT_CLEANUP", Caller::user, "ERROR|Access denied"},
        {"PROXY_STOP", Caller::user, "ERROR|Access denied"},
        {"SPLIT_ADD", Caller::administrator, "ERROR|Unknown command: SPLIT_ADD"},
        {"SPLIT_REMOVE", Caller::administrator, "ERROR|Unknown command: SPLIT_REMOVE"},
        {"PROXY_START", Caller::administrator, "ERROR|Unknown command: PROXY_START"},
        {"SPLIT_INIT|abc", Caller::administrator, "OK"},
        {"SPLIT_INIT", Caller::administrator, "OK"},
        {"SPLIT_ADD|/no/such/file.exe", Caller::administrator, "ERROR|WFP filter add failed"},
        {"SPLIT_ADD|/bin/sh", Caller::administrator, "OK"},
        {"SPLIT_REMOVE|", Caller::administrator, "OK"},
        {"SPLIT_CLEAR", Caller::administrator, "OK"},
        {"SPLIT_CLEANUP", Caller::administrator, "OK"},
        {"PROXY_STOP", Caller::administrator, "OK"},
    };
    ScriptedRunner runner;
    // dispatch() uses its own tunnel object and not the fixture's, so the runner is installed here
    // to catch any command it would start.
    ScopedRunner scope(runner);
    for (const Case& c : cases)
        EXPECT_EQ(dispatch(c.request, c.caller), c.reply) << c.request;
    // The index "abc" and a missing index are both accepted and count as 0.
    EXPECT_NE(log_text().find("] Split tunnel init, tunnel ifIndex=0\n"), std::string::npos);
    EXPECT_TRUE(platform::process_filter_store().empty());
}

}  // namespace
}  // namespace tirn::service
