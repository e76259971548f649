/*
 * Reads the machine's identifier from the registry, telling a missing value (an empty string) from
 * a failed read or conversion (no value).
 */
#include "platform/device_info.h"

#include <windows.h>

namespace tirn::platform {

std::optional<std::string> machine_id() {
    wchar_t value[256];
    // The size is in bytes, 512 here. A longer value makes the call fail and so gives no value.
    DWORD size = sizeof value;
    LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId",
                              RRF_RT_REG_SZ, nullptr, value, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::string();
    if (rc != ERROR_SUCCESS) return std::nullopt;
    int n = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, value, -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace tirn::platform
