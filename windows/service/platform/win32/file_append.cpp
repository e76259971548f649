/*
 * Opens a file for adding data at its end, creating it when missing. open accepts only an ordinary
 * disk file with a single name, and judges that on the handle it goes on to keep, so the file
 * checked is the file written. append writes through that handle and the destructor closes it.
 */
#include "platform/file_append.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tirn::platform {

std::unique_ptr<AppendFile> AppendFile::open(const std::string& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its target,
    // so a planted link is seen (and refused) rather than followed.
    HANDLE file = CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    FILE_STANDARD_INFO standard{};
    bool plain =
        GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) &&
        GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
        (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        standard.NumberOfLinks == 1 && GetFileType(file) == FILE_TYPE_DISK;
    if (!plain) {
        CloseHandle(file);
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<intptr_t>(file)));
}

AppendFile::~AppendFile() {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void AppendFile::append(std::string_view data) {
    DWORD written = 0;
    // The handle has FILE_APPEND_DATA without FILE_WRITE_DATA, so Windows puts each write at the
    // current end of the file and earlier content cannot be overwritten.
    WriteFile(reinterpret_cast<HANDLE>(native_), data.data(), DWORD(data.size()), &written,
              nullptr);
}

}  // namespace tirn::platform
