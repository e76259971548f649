// The hostile-request table: requests an unprivileged local user sends to
// the real service to make it run code, read or write files, freeze, or act
// on what is not theirs. Each row builds its request (creating any files it
// needs as the caller would), sends it as uid 65534 and then checks, besides
// its own expectations, that nothing ran (the shim log stays empty, no core
// is running) and that PING is still answered within a second.
//
// Rows live beside the class of attack they cover (one file each), and are
// instantiated with INSTANTIATE_TEST_SUITE_P(<Class>, HostileRequest, ...).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "shimmed_service.h"

namespace tirn::test {

// The running service plus a folder that belongs to the unprivileged caller.
struct HostileSandbox {
    ShimmedService& service;
    std::string caller_folder;  // owned by kNobody, mode 0755
    // Writes `content` to caller_folder/name, owned by the caller; returns its path.
    std::string caller_file(const std::string& name, const std::string& content) const;
    // A file only root can read (mode 0600) outside the caller's folder.
    std::string root_only_file(const std::string& name, const std::string& content) const;
    // Where a row's payload would leave its mark if it ever ran.
    std::string marker() const { return service.root() + "/pwned"; }
};

struct HostileCase {
    std::string name;  // a valid test name
    std::function<std::string(const HostileSandbox&)> request;
    // The reply the caller must get; nullopt accepts any (or none).
    std::optional<std::string> reply;
    // Further checks after the request (may be empty).
    std::function<void(const HostileSandbox&)> check;
    // Shim calls that are fine for this row (default: none at all).
    Lines allowed_calls;
};

class HostileRequest : public ::testing::TestWithParam<HostileCase> {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    static ShimmedService* service_;
    std::optional<HostileSandbox> sandbox_;
};

std::string hostile_case_name(const ::testing::TestParamInfo<HostileCase>& info);

}  // namespace tirn::test
