// The user-interface engine as the host sees it: a view that becomes the
// window's only child and draws the application. The host creates it with
// the window's client size, shows the window after its first frame, and
// lets it see every window message first.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>

namespace tirn::host {

class EngineView {
  public:
    virtual ~EngineView() = default;

    // The view as a child of `parent`; null when the engine or its view
    // cannot be created.
    virtual HWND create(HWND parent, int width, int height) = 0;
    // Runs `shown` once the engine has drawn its first frame.
    virtual void onFirstFrame(std::function<void()> shown) = 0;
    // The engine and its desktop integrations see each top-level message
    // before the host; a value means they handled it.
    virtual std::optional<LRESULT> handleTopLevelMessage(HWND window, UINT message, WPARAM wparam,
                                                         LPARAM lparam) = 0;
    // The system's fonts changed.
    virtual void reloadSystemFonts() = 0;
};

}  // namespace tirn::host
