// A file the service keeps open for appending, such as its log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tirn::platform {

class AppendFile {
  public:
    // Opens `path` for appending, creating it if needed. A link or reparse
    // point, anything but a regular file, or a file with more than one name
    // is refused (nullptr), so the service never writes through a name
    // someone else planted. nullptr too when it cannot be opened.
    static std::unique_ptr<AppendFile> open(const std::string& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Appends `data` with one write at the end of the file.
    void append(std::string_view data);

  private:
    explicit AppendFile(intptr_t native) : native_(native) {}
    intptr_t native_;
};

}  // namespace tirn::platform
