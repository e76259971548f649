/*
 * Refuses every installer on this platform, whatever file or publisher is given.
 */
#include "platform/installer_signature.h"

namespace tirn::platform {

SignatureCheck verify_installer_signature(const std::filesystem::path&, std::string_view) {
    return {false, "installer signatures can only be checked on Windows"};
}

}  // namespace tirn::platform
