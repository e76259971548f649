// An OpenVPN 2 configuration read the way the core itself reads it, so that
// what the service and the application judge is what the core will act on.
//
// The core reads lines (split at line feeds only), drops a UTF-8 byte order
// mark on the first line, and splits each line into at most 16 words: white
// space separates, "..." quotes with \\, \" and "\ " as escapes, '...' quotes
// with no escapes, a backslash outside single quotes escapes the next
// character, a word starting with # or ; starts a comment, and a quoted word
// ends at its closing quote even without white space after it. A leading
// "--" is dropped from the option name. A line that is one word "<tag>" opens
// an inline block that ends at the first line starting, after white space,
// with "</tag>" (the rest of that line is ignored); <connection> blocks hold
// options of their own and are read the same way again.
//
// Where the core's reading depends on its C library or differs between its
// code paths, the text is marked ambiguous instead of guessed: vertical tabs,
// form feeds, a carriage return that is not part of CR LF, NUL and other
// control characters, lines longer than the core reads whole, non-ASCII bytes
// outside quotes, comments and block content, backslashes before anything but
// \, " or a space, text after a closing tag, and a closing tag anywhere in a
// block line but its start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::protocol::openvpn {

// The core reads a line into 256 bytes with its line feed (and CR) and its
// terminating NUL; the rest of a longer line becomes a line of its own
// inside a block. Longer lines are refused everywhere.
inline constexpr size_t kMaxLineBytes = 254;
// The core keeps at most 16 words of a line and drops the rest unread.
inline constexpr size_t kMaxWords = 16;
// Far above any real client profile with its certificates inline.
inline constexpr size_t kMaxConfigBytes = 1 << 20;

enum class EntryKind { blank, comment, option, block, connection };

// One thing the core reads: a line, or an inline block with its lines.
struct Entry {
    EntryKind kind = EntryKind::blank;
    // The lines it covers: 0-based, counted over the text split at line feeds.
    size_t first_line = 0;
    size_t line_count = 1;
    // option: the option name (without "--") and its arguments;
    // block and connection: the tag alone.
    std::vector<std::string> words;
    // block: the lines between the tags, each ending in a line feed, without CR.
    std::string body;
    // connection: what the block holds (line numbers still count the whole text).
    std::vector<Entry> inner;
    // Why the core's reading of these lines is ambiguous; empty when it is not.
    // Names a rule, never the text.
    std::string error;
};

// Every line of `text` in entries, in order; ambiguous lines are entries
// with an error (so a reader may drop them and keep the rest).
std::vector<Entry> read_entries(std::string_view text);

// Letters, digits and _.:+=@,!/%*- : the characters a word may hold
// without quotes.
bool plain_word_char(char c);

// Quotes a word so that the core reads it back unchanged (plain words stay
// as they are).
std::string quote_word(std::string_view word);

// Whether a line of a block's content is acceptable there, given the tag:
// empty when it is, else the rule it breaks. `line` is without its line feed.
std::string check_block_line(std::string_view line, std::string_view tag);

// A file's content as the body of an inline <tag> block: every line checked
// as block content (and by the rules for all lines), CR LF made LF, a final
// line feed added. Empty with `error` set when it cannot be a block body.
std::string to_block_body(std::string_view content, std::string_view tag, std::string& error);

}  // namespace tirn::protocol::openvpn
