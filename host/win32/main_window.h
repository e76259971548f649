// The program's main window: an ordinary overlapped window of the program's
// own class (arrow cursor, icon resource 101, redrawn on resize), placed at
// (10, 10) with a size of 1000 x 720 in 96-dpi units on the monitor nearest
// that point, with the engine's view as its only child.
#pragma once

#include <windows.h>

#include <memory>

namespace tirn::host {

class EngineView;

class MainWindow {
  public:
    static constexpr const wchar_t* kClassName = L"TirnVPNHostWindow";

    // Null when the window, or the engine's view in it, cannot be created.
    static std::unique_ptr<MainWindow> create(HINSTANCE instance, EngineView& engine);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }

  private:
    explicit MainWindow(EngineView& engine) : engine_(engine) {}
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    EngineView& engine_;
    HWND window_ = nullptr;
    HWND child_ = nullptr;
};

}  // namespace tirn::host
