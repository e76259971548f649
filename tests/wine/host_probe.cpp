// Looks at the desktop program's window from outside, as the Wine run of the
// host needs: host_probe wait | minimize | state | close.
//   wait      waits up to 30 s for the window to be visible; prints its
//             rectangle "x y width height"
//   minimize  minimises it
//   state     prints "windows=N iconic=0|1 visible=0|1"
//   close     asks it to close (WM_CLOSE)
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const wchar_t* kClass = L"TirnVPNHostWindow";
constexpr const wchar_t* kTitle = L"TirnVPN";

int countWindows() {
    int count = 0;
    EnumWindows(
        [](HWND window, LPARAM counter) -> BOOL {
            wchar_t name[64] = {};
            wchar_t title[64] = {};
            GetClassNameW(window, name, 64);
            GetWindowTextW(window, title, 64);
            if (wcscmp(name, kClass) == 0 && wcscmp(title, kTitle) == 0)
                ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const char* command = argv[1];
    HWND window = nullptr;
    for (int i = 0; i < 300 && !(window && IsWindowVisible(window)); ++i) {
        window = FindWindowW(kClass, kTitle);
        if (!(window && IsWindowVisible(window))) Sleep(100);
    }
    if (!window) {
        std::printf("no window\n");
        return 1;
    }
    if (std::strcmp(command, "wait") == 0) {
        RECT r;
        GetWindowRect(window, &r);
        std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else if (std::strcmp(command, "minimize") == 0) {
        ShowWindow(window, SW_MINIMIZE);
    } else if (std::strcmp(command, "state") == 0) {
        std::printf("windows=%d iconic=%d visible=%d\n", countWindows(), IsIconic(window) ? 1 : 0,
                    IsWindowVisible(window) ? 1 : 0);
    } else if (std::strcmp(command, "close") == 0) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        return 2;
    }
    return 0;
}
