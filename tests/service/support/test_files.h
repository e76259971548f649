// Small file helpers shared by the service tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tirn::test {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace tirn::test
