#include "platform/private_file.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <memory>
#include <string>

namespace tirn::platform {

namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};

// The current user's SID as text ("S-1-5-21-..."), empty on failure.
std::wstring current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    std::unique_ptr<void, HandleCloser> token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    if (!GetTokenInformation(raw, TokenUser, buffer.get(), size, &size)) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text))
        return {};
    std::unique_ptr<wchar_t, LocalFreeDeleter> owned(text);
    return text;
}

}  // namespace

bool write_private_file(const std::filesystem::path& path, std::string_view content) {
    const std::wstring user = current_user_sid();
    if (user.empty()) return false;
    // Protected DACL: full access for this user and SYSTEM (the service
    // starts the core as SYSTEM), nothing inherited from the folder.
    const std::wstring sddl = L"D:P(A;;FA;;;SY)(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return false;
    std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

    // A fresh file: an old one may carry wider rights that opening it would
    // keep; CREATE_NEW also refuses a link planted in its place.
    const std::wstring name = path.wstring();
    DeleteFileW(name.c_str());
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < content.size()) {
        const DWORD chunk = DWORD(std::min<size_t>(content.size() - done, 1u << 20));
        DWORD written = 0;
        ok = WriteFile(file, content.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = CloseHandle(file) && ok;
    if (!ok) DeleteFileW(name.c_str());
    return ok;
}

}  // namespace tirn::platform
