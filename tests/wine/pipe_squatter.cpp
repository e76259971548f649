// Races the service for \\.\pipe\TirnVPNService: whenever no instance of the
// pipe exists (WaitNamedPipe finds no such name), it creates the pipe as its
// own with FILE_FLAG_FIRST_PIPE_INSTANCE, which is how a local user would
// take the name and pose as the service. (Wine lets any process add an
// instance to an existing pipe and ignores the flag, so the race is only run
// for a name that is free.) Runs for the given number of milliseconds; exits
// 1 if it ever got the name.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pipe_squatter MILLISECONDS\n");
        return 2;
    }
    const wchar_t* name = L"\\\\.\\pipe\\TirnVPNService";
    const ULONGLONG until = GetTickCount64() + std::strtoul(argv[1], nullptr, 10);
    unsigned long looks = 0;
    while (GetTickCount64() < until) {
        ++looks;
        if (WaitNamedPipeW(name, 1) || GetLastError() != ERROR_FILE_NOT_FOUND) continue;
        HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                       512, 512, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) {
            std::printf("took the name after %lu looks\n", looks);
            CloseHandle(pipe);
            return 1;
        }
    }
    std::printf("never took the name in %lu looks\n", looks);
    return 0;
}
