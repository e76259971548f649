// TirnVPN on Windows: one copy per session, the main window, and the
// user-interface engine in it. Every argument after the program name goes to
// the application, converted from UTF-16 to UTF-8, uninterpreted.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win32/main_window.h"
#include "win32/placeholder_view.h"
#include "win32/single_instance.h"

namespace {

std::string toUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::vector<std::string> applicationArguments() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    if (!argv) return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

// Diagnostics only: a program started outside a console under a debugger
// gets a console of its own for its standard output and error.
void consoleForDebugger() {
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent()) return;
    if (!AllocConsole()) return;
    FILE* unused = nullptr;
    freopen_s(&unused, "CONOUT$", "w", stdout);
    freopen_s(&unused, "CONOUT$", "w", stderr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    using namespace tirn::host;
    SingleInstance guard;
    if (guard.anotherCopyRuns()) {
        activateFirstCopy();
        return 0;
    }
    consoleForDebugger();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    PlaceholderView engine(applicationArguments());
    std::unique_ptr<MainWindow> window = MainWindow::create(instance, engine);
    if (!window) {
        if (SUCCEEDED(com)) CoUninitialize();
        return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    window.reset();
    return 0;
}
