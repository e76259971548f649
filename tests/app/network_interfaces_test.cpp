// The interface seam on Linux, in a network namespace of the test's own
// (root only): a veth pair appears in the list, and its byte counters follow
// traffic sent across it.
#include "platform/network_interfaces.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace tirn::platform {
namespace {

constexpr char kSender[] = "tirnifA";
constexpr char kReceiver[] = "tirnifB";
constexpr int kDatagrams = 20;
constexpr int kPayload = 1000;

class NetworkInterfacesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) return;
        // This thread (and the ip commands it starts) leaves the root
        // namespace for a fresh one; nothing outside it changes.
        isolated_ = ::unshare(CLONE_NEWNET) == 0 &&
                    std::system(
                        "ip link set lo up && "
                        "ip link add tirnifA type veth peer name tirnifB && "
                        "ip link set tirnifB address 02:00:00:00:00:0b && "
                        "ip addr add 10.203.0.1/24 dev tirnifA && "
                        "ip link set tirnifA up && ip link set tirnifB up && "
                        "ip neigh replace 10.203.0.2 lladdr 02:00:00:00:00:0b "
                        "dev tirnifA nud permanent") == 0;
    }

    void SetUp() override {
        if (!isolated_) GTEST_SKIP() << "needs root for a network namespace of its own";
    }

    static inline bool isolated_ = false;
};

// Sends UDP datagrams out of the veth towards its peer (a static neighbour,
// so no ARP is needed and nothing answers).
void send_datagrams() {
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    ::inet_pton(AF_INET, "10.203.0.2", &to.sin_addr);
    std::string payload(kPayload, 'x');
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_EQ(::sendto(s, payload.data(), payload.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(payload.size()));
    ::close(s);
}

TEST_F(NetworkInterfacesTest, ListsTheInterfacesOfTheNamespace) {
    std::string error;
    std::vector<std::string> names = interface_names(&error);
    EXPECT_EQ(error, "");
    for (const char* name : {"lo", kSender, kReceiver})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

TEST_F(NetworkInterfacesTest, CountersFollowTraffic) {
    auto sender_before = interface_counters(kSender);
    auto receiver_before = interface_counters(kReceiver);
    ASSERT_TRUE(sender_before && receiver_before);

    send_datagrams();

    // Counted as the frames pass the pair; a bounded wait all the same.
    const std::uint64_t least = std::uint64_t(kDatagrams) * kPayload;
    std::optional<InterfaceCounters> sender, receiver;
    tirn::test::wait_until([&] {
        sender = interface_counters(kSender);
        receiver = interface_counters(kReceiver);
        return sender && receiver && sender->sent_bytes - sender_before->sent_bytes >= least &&
               receiver->received_bytes - receiver_before->received_bytes >= least;
    });
    ASSERT_TRUE(sender && receiver);
    EXPECT_GE(sender->sent_bytes - sender_before->sent_bytes, least);
    EXPECT_GE(receiver->received_bytes - receiver_before->received_bytes, least);
    // Nothing came back: the peer has no address to answer from.
    EXPECT_LT(sender->received_bytes - sender_before->received_bytes, least);
}

TEST_F(NetworkInterfacesTest, OnlyAnExactNameHasCounters) {
    for (const char* name : {"tirnif", "tirnifA:", "tirnifAB", "", "nosuchif"})
        EXPECT_EQ(interface_counters(name), std::nullopt) << name;
}

}  // namespace
}  // namespace tirn::platform
