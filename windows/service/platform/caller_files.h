// Files the service reads on a pipe client's behalf, with the client's own
// rights and never more: a caller can hand over only what it could read
// itself. Opening never blocks, never follows a link at the end of the path
// and never opens anything but a regular file (no FIFO, device, socket,
// folder, pipe or network path), and the size is bounded. Every refusal
// looks the same to the caller, whether the file exists or not.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tirn::platform {

// The content, or nothing with the OS error (for the service's own use:
// callers are never told which one).
struct FileRead {
    std::optional<std::string> content;
    unsigned long error = 0;
};

// Reads `path` (a full path) on a caller's behalf, at most `max_bytes`.
using FileReader = std::function<FileRead(const std::string& path, size_t max_bytes)>;

#ifdef _WIN32
// Windows: only a plain drive path ("C:\..." or "C:/..."), no UNC, device,
// pipe or \\?\ path, no stream and no reserved device name; opened while
// impersonating the client of `pipe` on the calling thread, without
// following a reparse point; a disk file that is not a folder.
FileRead read_file_as_pipe_client(void* pipe, const std::string& path, size_t max_bytes);
#else
// Linux: an absolute path to a regular file that belongs to `uid` and that
// neither its group nor others may write. The path is first opened
// O_PATH|O_NOFOLLOW (which opens no device and waits on no FIFO), checked by
// fstat, and only then opened for reading.
FileRead read_file_owned_by(unsigned uid, const std::string& path, size_t max_bytes);

// A reader bound to `uid` (the peer's uid from SO_PEERCRED).
FileReader file_reader_for_uid(unsigned uid);
#endif

}  // namespace tirn::platform
