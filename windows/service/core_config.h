// The configuration the VPN core runs on, made from the caller's: the
// caller's file read with the caller's own rights, screened against the
// shared option table, every file it names (the credentials of
// `auth-user-pass`) read the same way and inlined, and written out afresh
// from what was screened. The core is handed nothing that names a file of
// the caller's, and sees exactly the options the screen saw.
#pragma once

#include <optional>
#include <string>

#include "platform/caller_files.h"

namespace tirn::service {

// Credentials are two short lines.
inline constexpr size_t kMaxCredentialsBytes = 16 * 1024;

struct CoreConfig {
    std::optional<std::string> text;  // the private copy's content, when allowed
    // Why not: a rule, a line number and at most an option name; never the
    // file's content, and the same whether a file is missing or not the
    // caller's to read.
    std::string reason;
};

CoreConfig prepare_core_config(const std::string& path, const platform::FileReader& read);

}  // namespace tirn::service
