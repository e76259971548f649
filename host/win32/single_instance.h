// One running copy per session: the first copy owns a named mutex; a later
// copy brings the first one's window forward and ends.
#pragma once

#include <windows.h>

namespace tirn::host {

class SingleInstance {
  public:
    // Creates the mutex, owned.
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool anotherCopyRuns() const { return existed_; }

  private:
    HANDLE mutex_;
    bool existed_;
};

// Finds the first copy's top-level window (this program's window class and
// title); when it is visible, restores it if minimised and brings it to the
// foreground. A hidden window (in the tray) is left alone. True when a
// window was brought forward.
bool activateFirstCopy();

}  // namespace tirn::host
