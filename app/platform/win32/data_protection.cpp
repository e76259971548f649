/*
 * Seals and opens strings with DPAPI for the current Windows user. Both directions share one
 * routine, which passes the same entropy to either call, and a failure gives no value.
 */
#include "platform/data_protection.h"

#include <windows.h>

#include <dpapi.h>

namespace tirn::platform {

namespace {

// Binds the sealed data to this application as well as to the user.
constexpr char kEntropy[] = "TirnVPN preferences";

std::optional<std::string> run(std::string_view input, bool protect) {
    DATA_BLOB in{DWORD(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    // The NUL is left out of the length. Changing these bytes would make data sealed earlier
    // impossible to open.
    DATA_BLOB entropy{DWORD(sizeof kEntropy - 1),
                      reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
    DATA_BLOB out{};
    BOOL ok = protect ? CryptProtectData(&in, L"TirnVPN", &entropy, nullptr, nullptr,
                                         CRYPTPROTECT_UI_FORBIDDEN, &out)
                      : CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr,
                                           CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) return std::nullopt;
    std::string result(reinterpret_cast<char*>(out.pbData), out.cbData);
    // After unsealing, this buffer holds the plain text, so it is wiped before it goes back to the
    // heap.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

}  // namespace

std::optional<std::string> protect_for_user(std::string_view plain) {
    return run(plain, true);
}

std::optional<std::string> unprotect_for_user(std::string_view sealed) {
    return run(sealed, false);
}

}  // namespace tirn::platform
