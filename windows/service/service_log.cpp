#include "service_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/file_append.h"
#include "platform/folders.h"

namespace tirn::service {

std::string log_path() {
    return platform::join_path(platform::data_folder(), "service.log");
}

std::string format_log_line(int year, int month, int day, int hour, int minute, int second,
                            const std::string& message) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", year, month, day, hour,
                  minute, second);
    return stamp + message + "\n";
}

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(needed > 0 ? size_t(needed) : 0, '\0');
    if (needed > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);

    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    platform::append_to_file(log_path(),
                             format_log_line(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                             local.tm_hour, local.tm_min, local.tm_sec, message));
}

}  // namespace tirn::service
