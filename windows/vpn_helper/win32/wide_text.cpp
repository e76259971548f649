/*
 * Converts between UTF-8 and UTF-16 by calling the Windows API twice, first to measure and then to
 * fill, and erases wide strings.
 */
#include "win32/wide_text.h"

#include <windows.h>

namespace tirn::vpn_helper {

std::optional<std::wstring> toWide(std::string_view utf8) {
    // The API rejects a zero length, so empty text would otherwise come back as invalid.
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
    return out;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    // The explicit input length keeps a terminator out of n: L"é" gives 2.
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

void wipe(std::wstring& secret) {
    // Must precede clear(), which sets size() to 0; the compiler cannot drop this write.
    SecureZeroMemory(secret.data(), secret.size() * sizeof(wchar_t));
    secret.clear();
}

}  // namespace tirn::vpn_helper
