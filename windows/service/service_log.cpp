#include "service_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/file_append.h"
#include "platform/folders.h"

namespace tirn::service {

namespace {

// The log's one handle. Opened at the first line (and again after a failed
// open, e.g. before the data folder exists); never closed, so a thread that
// logs while the process exits still finds it.
struct LogFile {
    std::mutex lock;
    std::unique_ptr<platform::AppendFile> file;
};

LogFile& log_file() {
    static LogFile* instance = new LogFile;
    return *instance;
}

// Length of the valid UTF-8 sequence at s[i] that may be logged as it is;
// 0 when the byte must be escaped.
size_t printable_sequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    auto continuation = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
        return byte(k) >= lo && byte(k) <= hi;
    };
    unsigned c = byte(i);
    if (c >= 0x20 && c < 0x7f) return 1;
    if (c >= 0xc2 && c <= 0xdf) {
        // U+0080..U+009F are the C1 control characters.
        return continuation(i + 1) && !(c == 0xc2 && byte(i + 1) < 0xa0) ? 2 : 0;
    }
    if (c >= 0xe0 && c <= 0xef) {
        unsigned lo = c == 0xe0 ? 0xa0 : 0x80;
        unsigned hi = c == 0xed ? 0x9f : 0xbf;  // no UTF-16 surrogates
        if (!continuation(i + 1, lo, hi) || !continuation(i + 2)) return 0;
        // U+2028 and U+2029 end a line in some viewers.
        if (c == 0xe2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xa8 || byte(i + 2) == 0xa9))
            return 0;
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        unsigned lo = c == 0xf0 ? 0x90 : 0x80;
        unsigned hi = c == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
        return continuation(i + 1, lo, hi) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

std::string time_stamped(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return format_log_line(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                           local.tm_min, local.tm_sec, escape_for_log(message));
}

}  // namespace

std::string log_path() {
    return platform::join_path(platform::data_folder(), "service.log");
}

std::string escape_for_log(std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size();) {
        if (size_t n = printable_sequence(message, i)) {
            out.append(message.substr(i, n));
            i += n;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(message[i++]);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
    return out;
}

std::string format_log_line(int year, int month, int day, int hour, int minute, int second,
                            const std::string& message) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", year, month, day, hour,
                  minute, second);
    return stamp + message + "\n";
}

void log_text(std::string_view message) {
    std::string line = time_stamped(message);
    LogFile& log = log_file();
    std::lock_guard guard(log.lock);
    if (!log.file) log.file = platform::AppendFile::open(log_path());
    if (log.file) log.file->append(line);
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
    log_text(message);
}

}  // namespace tirn::service
