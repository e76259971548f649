/*
 * Sends each table row to a real service as an unprivileged caller and checks that it had no
 * effect. One service process is shared by the whole suite, while each test gets its own folder
 * owned by that caller. Recorded tool calls are drained before the request and again after the
 * closing STOP, so one row's calls are not charged to the next.
 */
#include "hostile_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "pipe_test_client.h"

namespace tirn::test {

using namespace std::chrono_literals;

ShimmedService* HostileRequest::service_ = nullptr;

std::string HostileSandbox::caller_file(const std::string& name, const std::string& content) const {
    std::string path = caller_folder + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    // The test runs as root, so a new file belongs to root until it is handed over to the caller.
    if (::chown(path.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << path;
    return path;
}

std::string HostileSandbox::root_only_file(const std::string& name,
                                           const std::string& content) const {
    std::string path = service.root() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), 0600);
    return path;
}

void HostileRequest::SetUpTestSuite() {
    service_ = new ShimmedService();
    ASSERT_TRUE(service_->wait_until_serving());
}

void HostileRequest::TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
}

void HostileRequest::SetUp() {
    // The skip leaves sandbox_ empty, and TearDown() uses that to know there is nothing to stop or
    // delete.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as an unprivileged caller";
    std::string folder = service_->root() + "/caller-" + std::to_string(::getpid()) + "-" +
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test name contains a slash, as in "Test/row", which would ask for a nested
    // folder. Slashes behind the one that follows the service root become underscores; those in
    // the root path must stay.
    for (char& c : folder)
        if (c == '/' && &c > folder.data() + service_->root().size()) c = '_';
    ::mkdir(folder.c_str(), 0755);
    if (::chown(folder.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << folder;
    sandbox_.emplace(HostileSandbox{*service_, folder});
    service_->take_calls();
}

void HostileRequest::TearDown() {
    if (!sandbox_) return;
    EXPECT_EQ(service_->send("STOP"), std::optional<std::string>("OK"));
    service_->take_calls();
    std::string cmd = "rm -rf '" + sandbox_->caller_folder + "' '" + sandbox_->marker() + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
}

std::string hostile_case_name(const ::testing::TestParamInfo<HostileCase>& info) {
    return info.param.name;
}

TEST_P(HostileRequest, NothingRunsAndThePipeStillAnswers) {
    const HostileCase& c = GetParam();
    std::string request = c.request(*sandbox_);
    std::optional<std::string> reply = service_->send_as(request);
    if (c.reply) {
        EXPECT_EQ(reply, c.reply) << request;
    }
    if (c.check) c.check(*sandbox_);
    // Compared before the STATUS and PING requests, so it covers what the row itself caused.
    EXPECT_EQ(service_->take_calls(), c.allowed_calls) << "tools ran for: " << request;
    EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("STOPPED")) << request;
    EXPECT_NE(::access(sandbox_->marker().c_str(), F_OK), 0) << "the payload ran: " << request;
    EXPECT_TRUE(service_->pings_within(1s)) << "PING after: " << request;
}

}  // namespace tirn::test
