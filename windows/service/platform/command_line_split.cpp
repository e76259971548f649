/*
 * Splits a command line in one pass over the text, by the Microsoft C runtime's quoting rules,
 * which treat the program name differently from the arguments. A blank line gives an empty vector;
 * otherwise element 0 is the program name.
 */
#include "platform/command_line_split.h"

namespace tirn::platform {

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };

    // The program name: quotes delimit it and backslashes are literal.
    while (i < line.size() && is_blank(line[i]))
        ++i;
    if (i == line.size()) return args;
    std::string program;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            // The quote itself is dropped, so "C:\My App\a.exe" in quotes becomes one name with
            // its blank kept.
            quoted = !quoted;
        } else if (is_blank(c) && !quoted) {
            break;
        } else {
            program += c;
        }
    }
    args.push_back(program);

    // The arguments: 2n backslashes + quote -> n backslashes and a quote that
    // toggles quoting; 2n+1 backslashes + quote -> n backslashes and a literal
    // quote; "" inside quotes -> a literal quote.
    for (;;) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        // Trailing blanks end here without adding an empty argument, whereas a bare "" still
        // reaches the push_back below as one.
        if (i >= line.size()) break;
        std::string arg;
        quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '\\') {
                size_t count = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                // Three backslashes and a quote give one backslash and a literal quote. With two,
                // one backslash is added and i stays on the quote, which the next round handles as
                // a delimiter.
                if (i < line.size() && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                // An unclosed quote is no error: the argument then runs to the end of the line,
                // blanks included.
                quoted = !quoted;
                ++i;
                continue;
            }
            if (is_blank(c) && !quoted) break;
            arg += c;
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

}  // namespace tirn::platform
