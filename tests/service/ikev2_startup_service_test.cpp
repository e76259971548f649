// The real service's start-up clean-up with the IKEv2 connection up: closing
// the application leaves that connection running, relying on the IPv6
// block, so a service (re)start keeps the block while `rasdial` lists the
// "TirnVPN_IKEv2" entry as connected, and lifts it otherwise. The stop
// sequence lifts it either way.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "shimmed_service.h"

namespace {

using tirn::test::Lines;
using tirn::test::shim_call;
using tirn::test::ShimmedService;

const std::string kListConnections = shim_call("rasdial", {});
const std::string kDeleteBlock =
    shim_call("netsh", {"advfirewall", "firewall", "delete", "rule", "name=TirnVPN_BlockIPv6"});
const std::string kKept = "IPv6 block kept: the IKEv2 connection is up";

std::string scenario(const std::string& listed) {
    return R"({"rules": [{"tool": "rasdial", "match": "^$", "stdout": ")" + listed + R"("}]})";
}

bool has(const Lines& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(Ikev2Startup, BlockKeptWhileTheConnectionIsUpAndLiftedByTheStop) {
    ShimmedService service(
        {scenario(R"(Connected to\r\nTirnVPN_IKEv2\r\nCommand completed successfully.\r\n)")});
    ASSERT_TRUE(service.wait_until_serving());
    Lines calls = service.take_calls();
    EXPECT_TRUE(has(calls, kListConnections));
    EXPECT_FALSE(has(calls, kDeleteBlock));
    EXPECT_NE(service.log().find(kKept), std::string::npos);

    // A restart (the service updated, say) keeps it too.
    service.end_service(SIGKILL);
    service.restart();
    ASSERT_TRUE(service.wait_until_serving());
    EXPECT_FALSE(has(service.take_calls(), kDeleteBlock));

    // Stopping the service undoes its protections, this one included.
    service.end_service(SIGTERM);
    EXPECT_TRUE(has(service.take_calls(), kDeleteBlock));
}

TEST(Ikev2Startup, BlockLiftedWhenOnlyAnotherEntryIsUp) {
    ShimmedService service(
        {scenario(R"(Connected to\r\nOffice VPN\r\nCommand completed successfully.\r\n)")});
    ASSERT_TRUE(service.wait_until_serving());
    const Lines calls = service.take_calls();
    EXPECT_TRUE(has(calls, kListConnections));
    EXPECT_TRUE(has(calls, kDeleteBlock));
    EXPECT_EQ(service.log().find(kKept), std::string::npos);
}

}  // namespace
