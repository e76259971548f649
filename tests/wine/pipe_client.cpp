// Sends one request over \\.\pipe\TirnVPNService and prints the reply, the
// way the application's client does: open (waiting while busy), one write,
// read until the service disconnects.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipe_client REQUEST\n");
        return 2;
    }
    const wchar_t* name = L"\\\\.\\pipe\\TirnVPNService";
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100; ++attempt) {
        pipe =
            CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        DWORD error = GetLastError();
        if (error == ERROR_PIPE_BUSY)
            WaitNamedPipeW(name, 5000);
        else
            Sleep(100);  // between two instances, or not started yet
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "open failed: %lu\n", GetLastError());
        return 1;
    }
    std::string request = std::string(argv[1]) + "\r\n";
    DWORD written = 0;
    if (!WriteFile(pipe, request.data(), DWORD(request.size()), &written, nullptr)) {
        std::fprintf(stderr, "write failed: %lu\n", GetLastError());
        return 1;
    }
    std::string reply;
    char buffer[4096];
    DWORD n = 0;
    for (;;) {
        BOOL ok = ReadFile(pipe, buffer, sizeof buffer, &n, nullptr);
        if (n > 0) reply.append(buffer, n);
        if (!ok && GetLastError() != ERROR_MORE_DATA) break;
        if (ok) break;
    }
    CloseHandle(pipe);
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    std::fputc('\n', stdout);
    return reply.empty() ? 1 : 0;
}
