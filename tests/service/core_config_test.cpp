// The core's configuration made from a caller's files, and how files are read
// on a caller's behalf (Linux: the file must be the caller's own).
#include "core_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include "platform/caller_files.h"
#include "protocol/openvpn_config_reader.h"

namespace tirn::service {
namespace {

using namespace std::chrono_literals;

// A caller whose files are these texts; anything else it cannot read.
platform::FileReader files(std::map<std::string, std::string> texts) {
    // The map is captured by value, so the reader stays usable after the temporary map in the call
    // is gone. The limit is inclusive: a text of exactly max_bytes is handed over, while one byte
    // more gets the same answer as an unknown path.
    return [texts](const std::string& path, size_t max_bytes) {
        auto it = texts.find(path);
        if (it == texts.end() || it->second.size() > max_bytes)
            return platform::FileRead{std::nullopt, 2};
        return platform::FileRead{it->second, 0};
    };
}

// The input mixes a comment, a CRLF line end, a leading "--" and quotes, and the expected text has
// none of them. The credentials block stands where auth-user-pass stood, ahead of the ca block, so
// the order of options is kept.
TEST(CoreConfig, CredentialsAreInlinedAndNoPathOfTheCallersRemains) {
    CoreConfig c = prepare_core_config(
        "/u/current.ovpn", files({{"/u/current.ovpn",
                                   "# mine\nclient\r\n--dev tun\nremote \"vpn.example.net\" 1194\n"
                                   "auth-user-pass \"/u/auth.txt\"\n<ca>\nabc\n</ca>\n"},
                                  {"/u/auth.txt", "alice\r\nsecret\r\n"}}));
    // This has to be fatal, because the next check dereferences the text.
    ASSERT_TRUE(c.text) << c.reason;
    // Comparing the whole text also proves that "/u/auth.txt" appears nowhere in it.
    EXPECT_EQ(*c.text,
              "client\ndev tun\nremote vpn.example.net 1194\n"
              "<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n<ca>\nabc\n</ca>\n");
}

TEST(CoreConfig, RefusalsLookTheSameWhateverTheCause) {
    const std::string config = "/u/current.ovpn";
    struct Case {
        platform::FileReader read;
        std::string reason;
    };
    // Shared by a missing file and one that is a single byte over the limit, so the reply does not
    // tell the two apart.
    const std::string unreadable = "the configuration cannot be read with the caller's rights";
    const std::string credentials =
        "line 2: the file of option 'auth-user-pass' cannot be read with the caller's rights";
    // The closing tag case matters most: copied as it stands, the credentials file would end its
    // own block, and its third line, "plugin /tmp/x.so", would then count as an option. The last
    // case shows that same option refused when written directly.
    const Case cases[] = {
        {{}, "the caller cannot hand the service files"},
        {files({}), unreadable},
        {files({{config, std::string(protocol::openvpn::kMaxConfigBytes + 1, '#')}}), unreadable},
        {files({{config, "client\nauth-user-pass /u/missing.txt\n"}}), credentials},
        {files({{config, "client\nauth-user-pass /u/big.txt\n"},
                {"/u/big.txt", std::string(kMaxCredentialsBytes + 1, 'a')}}),
         credentials},
        {files({{config, "client\nauth-user-pass /u/a.txt\n"},
                {"/u/a.txt", "u\n</auth-user-pass>\nplugin /tmp/x.so\n"}}),
         "line 2: the file of option 'auth-user-pass' cannot be inlined: a closing tag inside a "
         "block line"},
        {files({{config, "client\nplugin /tmp/x.so\n"}}), "line 2: option 'plugin' is not allowed"},
    };
    for (const Case& c : cases) {
        CoreConfig r = prepare_core_config(config, c.read);
        EXPECT_FALSE(r.text);
        EXPECT_EQ(r.reason, c.reason);
    }
}

// Files in a folder of the test's own, handed over as uid `kCaller`.
class CallerFiles : public ::testing::Test {
  protected:
    static constexpr unsigned kCaller = 65534;
    // Giving a file to another uid takes root. A skipped test leaves folder_ empty, and TearDown
    // relies on that.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char dir[] = "/tmp/tirn-caller-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed SetUp, when there is no folder to remove.
        if (folder_.empty()) return;
        std::string cmd = "rm -rf " + folder_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string file(const std::string& name, const std::string& text, unsigned owner) {
        std::string path = folder_ + "/" + name;
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the owner changes and before anything reads it.
        std::ofstream(path) << text;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        return path;
    }
    platform::FileRead read(const std::string& path, size_t max = 1024) {
        return platform::read_file_owned_by(kCaller, path, max);
    }
    std::string folder_;
};

// The first read is the control: a plain file with the right owner works, so the refusals below
// come from what differs in each path.
TEST_F(CallerFiles, OnlyARegularFileOfTheCallersIsRead) {
    std::string mine = file("mine.ovpn", "client\n", kCaller);
    platform::FileRead ok = read(mine);
    EXPECT_EQ(ok.content, std::optional<std::string>("client\n"));

    std::string link = folder_ + "/link.ovpn";
    // The target is the file that was just read, so a reader that followed the link would return
    // its content.
    ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
    std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ASSERT_EQ(::chown(fifo.c_str(), kCaller, kCaller), 0);
    std::string dir = folder_ + "/dir";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(dir.c_str(), kCaller, kCaller), 0);
    // chmod sets the exact bits, whereas a mode given at creation is cut by the umask. Returning
    // the path lets the call stand inside the list below.
    auto with_mode = [](const std::string& path, mode_t mode) {
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    };
    const std::string refused[] = {
        link,                                               // a link, even to the caller's own file
        fifo,                                               // would block a plain open()
        "/dev/zero",                                        // a device
        dir,                                                // a folder
        file("roots.ovpn", "client\n", 0),                  // someone else's
        file("big.ovpn", std::string(1025, '#'), kCaller),  // over the limit
        with_mode(file("group.ovpn", "client\n", kCaller), 0620),  // its group may write it
        with_mode(file("world.ovpn", "client\n", kCaller), 0602),  // anyone may write it
        folder_ + "/missing.ovpn",                                 // not there
        "mine.ovpn",                                               // not a full path
    };
    for (const std::string& path : refused) {
        // Bounded: a FIFO or device that blocked would fail here, not hang.
        auto pending = std::async(std::launch::async, [&] { return read(path); });
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << path;
        EXPECT_FALSE(pending.get().content) << path;
    }
}

}  // namespace
}  // namespace tirn::service
