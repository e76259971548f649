#include "win32/single_instance.h"

#include "host_rules.h"
#include "win32/main_window.h"

namespace tirn::host {

SingleInstance::SingleInstance()
    : mutex_(CreateMutexW(nullptr, TRUE, kSingleInstanceMutex)),
      existed_(GetLastError() == ERROR_ALREADY_EXISTS) {}

SingleInstance::~SingleInstance() {
    if (mutex_) CloseHandle(mutex_);
}

bool activateFirstCopy() {
    // The class as well as the title: another program's window that happens
    // to carry the same title is not ours to raise.
    HWND window = FindWindowW(MainWindow::kClassName, kWindowTitleW);
    if (!window || !IsWindowVisible(window)) return false;
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return true;
}

}  // namespace tirn::host
