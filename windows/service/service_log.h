// The service log: one time-stamped line per event in service.log in the data
// folder. Each line is one open-append-close, so lines from several threads
// never interleave within a line. Never pass passwords, keys or tokens.
#pragma once

#include <string>

namespace tirn::service {

void log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "[YYYY-MM-DD hh:mm:ss] " + message + "\n" for the given local time parts.
std::string format_log_line(int year, int month, int day, int hour, int minute, int second,
                            const std::string& message);

std::string log_path();

}  // namespace tirn::service
