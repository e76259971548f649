// Whether a downloaded installer may be run: its code signature must be valid
// up to a trusted root, with revocation checked along the whole chain, and
// its signer's certificate must name the expected publisher. Windows only
// (the trust provider and the certificate store); elsewhere the check
// refuses, so nothing downloaded is ever run unverified. Plain C++ so the
// Windows side builds with MinGW.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tirn::platform {

struct SignatureCheck {
    bool trusted = false;
    // Why it was refused (a status code, the signer's name); empty when trusted.
    std::string reason;
};

// `expected_subject`: the signer certificate's simple display name (UTF-8),
// compared exactly. An empty expectation refuses.
SignatureCheck verify_installer_signature(const std::filesystem::path& file,
                                          std::string_view expected_subject);

}  // namespace tirn::platform
