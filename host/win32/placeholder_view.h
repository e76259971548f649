// The engine's stand-in in a build without the user-interface engine (the
// MinGW build here has no Qt): a plain child that paints the page colour of
// the user's theme and the program's name, so the window, the single-copy
// hand-over and the placement can be run and checked without the engine.
#pragma once

#include <string>
#include <vector>

#include "win32/engine_view.h"

namespace tirn::host {

class PlaceholderView : public EngineView {
  public:
    // The arguments the application would get (UTF-8, program name left out).
    explicit PlaceholderView(std::vector<std::string> arguments);

    HWND create(HWND parent, int width, int height) override;
    void onFirstFrame(std::function<void()> shown) override;
    std::optional<LRESULT> handleTopLevelMessage(HWND, UINT, WPARAM, LPARAM) override {
        return std::nullopt;
    }
    void reloadSystemFonts() override {}

    const std::vector<std::string>& arguments() const { return arguments_; }

  private:
    std::vector<std::string> arguments_;
};

}  // namespace tirn::host
