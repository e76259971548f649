// Every test binary writes its service log into a fresh folder of its own.
// The data folder is one level down, so that what lies beside it (WireGuard's
// configuration folder) is the test's own too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char folder[] = "/tmp/tirn-test-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    const std::string data = std::string(folder) + "/TirnVPN";
    if (::mkdir(data.c_str(), 0755) != 0) return 2;
    ::setenv("TIRNVPN_DATA_DIR", data.c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cleanup = std::string("rm -rf ") + folder;
    if (std::system(cleanup.c_str()) != 0) return rc ? rc : 1;
    return rc;
}
