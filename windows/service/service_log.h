// The service log: one time-stamped line per event in service.log in the data
// folder, written through one handle kept open for appending, one write per
// line under a lock, so lines from several threads never interleave. Every
// message is escaped first (see escape_for_log): whatever a client sends, one
// call writes exactly one line. Never pass passwords, keys or tokens.
#pragma once

#include <string>
#include <string_view>

namespace tirn::service {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs `message` as it is, NUL bytes included (they are escaped like any
// other control character); for text that came from outside.
void log_text(std::string_view message);

// The message as it goes into the log: printable ASCII and valid UTF-8 are
// kept; control characters (line feed, carriage return, tab, NUL, DEL, the
// C1 controls), the Unicode line and paragraph separators and bytes that are
// not valid UTF-8 become "\xNN", one per byte.
std::string escape_for_log(std::string_view message);

// "[YYYY-MM-DD hh:mm:ss] " + message + "\n" for the given local time parts.
std::string format_log_line(int year, int month, int day, int hour, int minute, int second,
                            const std::string& message);

std::string log_path();

}  // namespace tirn::service
