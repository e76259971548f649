// Writes a private file with the application's helper and prints the file's
// access list (SDDL) and content, for the Wine run to check.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/private_file.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    if (!tirn::platform::write_private_file(argv[1], "user\nsecret\n")) return 1;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return 3;
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
        return 4;
    std::wprintf(L"%ls\n", text);
    LocalFree(text);
    LocalFree(descriptor);
    std::ifstream in(argv[1], std::ios::binary);
    std::string content{std::istreambuf_iterator<char>(in), {}};
    std::printf("%s", content.c_str());
    return 0;
}
