#include "win32/ras_dialer.h"

// clang-format off
#include <windows.h>
#include <ras.h>
#include <raserror.h>
// clang-format on

#include <cwchar>
#include <optional>
#include <vector>

namespace tirn::vpn_helper {

namespace {

// How long a hang-up may take to release the connection; the caller gives
// the whole disconnect 10 s.
constexpr DWORD kHangUpLimitMs = 8000;
constexpr DWORD kHangUpPollMs = 50;

// The headers define these as "struct tag..." macros.
using RasConnection = RASCONNW;
using RasConnectionStatus = RASCONNSTATUSW;
using RasDialParams = RASDIALPARAMSW;

// The connection handle of `entry`, if it has one (up or on its way).
std::optional<HRASCONN> findConnection(const std::wstring& entry) {
    std::vector<RasConnection> connections(1);
    connections[0].dwSize = sizeof(RasConnection);
    DWORD bytes = sizeof(RasConnection);
    DWORD count = 0;
    DWORD rc = RasEnumConnectionsW(connections.data(), &bytes, &count);
    if (rc == ERROR_BUFFER_TOO_SMALL) {
        connections.assign(bytes / sizeof(RasConnection) + 1, RasConnection{});
        for (RasConnection& c : connections)
            c.dwSize = sizeof(RasConnection);
        bytes = static_cast<DWORD>(connections.size() * sizeof(RasConnection));
        rc = RasEnumConnectionsW(connections.data(), &bytes, &count);
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    for (DWORD i = 0; i < count && i < connections.size(); ++i)
        // Phone-book entry names are compared without regard to case.
        if (_wcsicmp(connections[i].szEntryName, entry.c_str()) == 0)
            return connections[i].hrasconn;
    return std::nullopt;
}

bool connectedState(HRASCONN connection) {
    RasConnectionStatus status{};
    status.dwSize = sizeof(status);
    return RasGetConnectStatusW(connection, &status) == ERROR_SUCCESS &&
           status.rasconnstate == RASCS_Connected;
}

// RasHangUp returns before the connection is released; the port stays busy
// until RasGetConnectStatus no longer knows the handle.
bool hangUpAndWait(HRASCONN connection, DWORD* error) {
    const DWORD rc = RasHangUpW(connection);
    if (rc != ERROR_SUCCESS && rc != ERROR_NO_CONNECTION) {
        *error = rc;
        return false;
    }
    RasConnectionStatus status{};
    status.dwSize = sizeof(status);
    for (DWORD waited = 0; waited < kHangUpLimitMs; waited += kHangUpPollMs) {
        if (RasGetConnectStatusW(connection, &status) == ERROR_INVALID_HANDLE) return true;
        Sleep(kHangUpPollMs);
    }
    *error = ERROR_TIMEOUT;
    return false;
}

template <size_t N>
bool copyField(WCHAR (&field)[N], const std::wstring& value) {
    if (value.size() >= N) return false;
    wmemcpy(field, value.c_str(), value.size() + 1);
    return true;
}

}  // namespace

DialResult dial(const std::wstring& entry, const std::wstring& server, const std::wstring& user,
                const std::wstring& password) {
    if (const std::optional<HRASCONN> existing = findConnection(entry)) {
        if (connectedState(*existing)) return DialResult{true, 0};
        // A dial of ours that never finished: start again from nothing.
        DWORD ignored = 0;
        hangUpAndWait(*existing, &ignored);
    }
    RasDialParams params{};
    params.dwSize = sizeof(params);
    // The phone number of a VPN entry is its server; given here, it
    // overrides the profile's.
    if (!copyField(params.szEntryName, entry) || !copyField(params.szPhoneNumber, server) ||
        !copyField(params.szUserName, user) || !copyField(params.szPassword, password)) {
        SecureZeroMemory(&params, sizeof(params));
        return DialResult{false, ERROR_INVALID_PARAMETER};
    }
    HRASCONN connection = nullptr;
    // No notifier: RasDial returns once the connection is up or has failed.
    const DWORD rc = RasDialW(nullptr, nullptr, &params, 0, nullptr, &connection);
    SecureZeroMemory(&params, sizeof(params));
    if (rc != ERROR_SUCCESS) {
        // A failed dial still holds its handle until it is hung up.
        if (connection != nullptr) {
            DWORD ignored = 0;
            hangUpAndWait(connection, &ignored);
        }
        return DialResult{false, rc};
    }
    return DialResult{true, 0};
}

bool isConnected(const std::wstring& entry) {
    const std::optional<HRASCONN> connection = findConnection(entry);
    return connection && connectedState(*connection);
}

HangUpResult hangUp(const std::wstring& entry, unsigned long* error) {
    const std::optional<HRASCONN> connection = findConnection(entry);
    if (!connection) return HangUpResult::kNotConnected;
    DWORD rc = 0;
    if (!hangUpAndWait(*connection, &rc)) {
        *error = rc;
        return HangUpResult::kFailed;
    }
    return HangUpResult::kHungUp;
}

}  // namespace tirn::vpn_helper
