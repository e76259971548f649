// Every test binary writes its service log into a fresh folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    char folder[] = "/tmp/tirn-test-XXXXXX";
    if (!::mkdtemp(folder)) return 2;
    ::setenv("TIRNVPN_DATA_DIR", folder, 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cleanup = std::string("rm -rf ") + folder;
    if (std::system(cleanup.c_str()) != 0) return rc ? rc : 1;
    return rc;
}
