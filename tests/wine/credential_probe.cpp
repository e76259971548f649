// Reads a credential from Windows' credential manager and prints its user
// name and password (a UTF-16 blob, printed as UTF-8): what the dial-up
// helper stored, seen the way the system's sign-in reads it.
// Usage: credential_probe generic|domain TARGET
// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text, size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: credential_probe generic|domain TARGET\n");
        return 2;
    }
    const DWORD type =
        std::wstring(argv[1]) == L"domain" ? CRED_TYPE_DOMAIN_PASSWORD : CRED_TYPE_GENERIC;
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(argv[2], type, 0, &credential)) {
        std::printf("not found (%lu)\n", GetLastError());
        return 1;
    }
    const auto* blob = reinterpret_cast<const wchar_t*>(credential->CredentialBlob);
    std::printf("user=%s password=%s persist=%lu\n",
                utf8(credential->UserName, wcslen(credential->UserName)).c_str(),
                utf8(blob, credential->CredentialBlobSize / sizeof(wchar_t)).c_str(),
                credential->Persist);
    CredFree(credential);
    return 0;
}
