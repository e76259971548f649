/*
 * Splits an OpenVPN configuration into entries (blank lines, comments, options, inline blocks and
 * connection blocks), and formats words and block bodies for writing. Reader cuts the text into
 * lines, read() sorts each line by its words, and read_block() gathers a block and calls read()
 * again for a connection's content. Reading does not stop at a bad line: the first error found is
 * kept in its entry, so callers must check each entry, the inner ones included. Reader's lines are
 * views, so the text must stay alive while it reads.
 */
#include "protocol/openvpn_config_reader.h"

#include <optional>

namespace tirn::protocol::openvpn {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// White space as the core's isspace() sees it where it skips to a closing
// tag (line feed and NUL never reach here).
bool core_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool non_ascii(char c) {
    return static_cast<unsigned char>(c) >= 0x80;
}

// The rules every line obeys, block content and comments included.
// `ends_with_line_feed`: a line feed follows (so a final CR is CR LF).
std::string line_error(std::string_view line, bool ends_with_line_feed) {
    // A trailing CR still counts towards the length; a leading byte order mark does not, as read()
    // removes it first.
    if (line.size() > kMaxLineBytes) return "a line is longer than 254 bytes";
    for (size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0) return "a NUL byte";
        if (c == '\v' || c == '\f') return "a vertical tab or form feed";
        if (c == '\r') {
            // CR LF passes, but a CR at the very end of the text, with no line feed after it, is
            // refused.
            if (i + 1 == line.size() && ends_with_line_feed) continue;
            return "a carriage return that does not end a line";
        }
        if ((c < 0x20 && c != '\t') || c == 0x7f) return "a control character";
    }
    return {};
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

struct Split {
    std::vector<std::string> words;
    bool comment = false;
    std::string error;
};

// One line (without CR LF) into words, as the core's parse_line() does, with
// the ambiguous forms refused.
Split split_words(std::string_view line) {
    enum class State { initial, unquoted, double_quoted, single_quoted };
    Split out;
    State state = State::initial;
    std::string word;
    auto finish = [&] {
        out.words.push_back(std::move(word));
        word.clear();
        state = State::initial;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside single quotes a backslash is an ordinary character. At the end of the line next
        // is NUL, so a final backslash is refused as well.
        if (c == '\\' && state != State::single_quoted) {
            char next = i + 1 < line.size() ? line[i + 1] : '\0';
            if (next != '\\' && next != '"' && next != ' ') {
                out.error = "a backslash before something other than \\, \" or a space";
                return out;
            }
            ++i;
            if (state == State::initial) {
                if (next == ' ') continue;  // an escaped space between words is skipped
                state = State::unquoted;
            }
            word += next;
            continue;
        }
        switch (state) {
            case State::initial:
                if (c == ' ' || c == '\t') break;
                if (c == '#' || c == ';') {
                    out.comment = true;
                    return out;
                }
                if (non_ascii(c)) {
                    out.error = "a non-ASCII byte outside quotes";
                    return out;
                }
                if (c == '"') {
                    state = State::double_quoted;
                } else if (c == '\'') {
                    state = State::single_quoted;
                } else {
                    state = State::unquoted;
                    word += c;
                }
                break;
            case State::unquoted:
                if (c == ' ' || c == '\t') {
                    finish();
                } else if (non_ascii(c)) {
                    out.error = "a non-ASCII byte outside quotes";
                    return out;
                } else {
                    // Quotes, # and ; have no special meaning inside an unquoted word: a#b is one
                    // word.
                    word += c;
                }
                break;
            case State::double_quoted:
                // An empty pair of quotes still yields a word, an empty one.
                if (c == '"')
                    finish();
                else
                    word += c;
                break;
            case State::single_quoted:
                if (c == '\'')
                    finish();
                else
                    word += c;
                break;
        }
    }
    // The end of the line finishes an unquoted word, while a word in an open quote is dropped and
    // reported.
    if (state == State::unquoted) finish();
    if (state == State::double_quoted || state == State::single_quoted)
        out.error = "a quote is not closed";
    else if (out.words.size() > kMaxWords)
        out.error = "more than 16 words on a line";
    return out;
}

// "<tag>" as one word opens an inline block.
std::optional<std::string> opened_tag(const std::vector<std::string>& words) {
    // Quotes are already gone here, so a quoted "<ca>" opens a block too. The tag of <ca> is ca; a
    // second word on the line makes it an option.
    if (words.size() != 1) return std::nullopt;
    const std::string& w = words[0];
    if (w.size() < 2 || w.front() != '<' || w.back() != '>') return std::nullopt;
    return w.substr(1, w.size() - 2);
}

std::string close_tag(std::string_view tag) {
    return "</" + std::string(tag) + ">";
}

// Where the core sees the closing tag: the line starts with it after white space.
bool closes(std::string_view line, std::string_view closing) {
    size_t i = 0;
    while (i < line.size() && core_space(line[i]))
        ++i;
    // Only the start is compared, so </ca>x also closes a <ca> block; clean_close() then reports
    // the extra text.
    return line.substr(i, closing.size()) == closing;
}

// A closing line with nothing but blanks after the tag.
bool clean_close(std::string_view line, std::string_view closing) {
    line = without_cr(line);
    // The line must have passed closes(), so the tag is sure to be found.
    size_t at = line.find(closing);
    for (char c : line.substr(at + closing.size()))
        if (c != ' ' && c != '\t') return false;
    return true;
}

class Reader {
  public:
    explicit Reader(std::string_view text) {
        size_t start = 0;
        // What follows the last line feed is a line too, even when empty, so empty text gives one
        // empty line.
        while (true) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                lines_.push_back(text.substr(start));
                break;
            }
            lines_.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }

    // Reads lines begin up to, but not including, end. Indexes count from the start of the whole
    // text, for the entries inside a connection block as well.
    std::vector<Entry> read(size_t begin, size_t end, bool top_level) const {
        std::vector<Entry> entries;
        size_t i = begin;
        while (i < end) {
            Entry e;
            e.first_line = i;
            std::string_view line = lines_[i];
            if (top_level && i == 0 && line.substr(0, kByteOrderMark.size()) == kByteOrderMark)
                line.remove_prefix(kByteOrderMark.size());
            e.error = line_error(line, has_line_feed(i));
            Split split = split_words(without_cr(line));
            if (e.error.empty()) e.error = split.error;
            e.words = std::move(split.words);
            // An error can leave no words: a line with just an unclosed quote becomes a blank
            // entry that carries an error.
            if (e.words.empty()) {
                e.kind = split.comment ? EntryKind::comment : EntryKind::blank;
                entries.push_back(std::move(e));
                ++i;
                continue;
            }
            std::string& name = e.words[0];
            // --remote and remote give the same name, while a lone -- stays as it is. This comes
            // before the tag test, so --<ca> opens a block.
            if (name.size() >= 3 && name.compare(0, 2, "--") == 0) name.erase(0, 2);
            std::optional<std::string> tag =
                split.error.empty() ? opened_tag(e.words) : std::nullopt;
            if (!tag) {
                e.kind = EntryKind::option;
                entries.push_back(std::move(e));
                ++i;
                continue;
            }
            e.words = {*tag};
            i = read_block(e, *tag, i, end, top_level);
            entries.push_back(std::move(e));
        }
        return entries;
    }

    size_t line_count() const { return lines_.size(); }

  private:
    // Each line but the last was cut at a line feed.
    bool has_line_feed(size_t i) const { return i + 1 < lines_.size(); }

    void note(Entry& e, std::string error) const {
        if (e.error.empty()) e.error = std::move(error);
    }

    // Reads the block opened on line `open`; returns the line after it.
    size_t read_block(Entry& e, const std::string& tag, size_t open, size_t end,
                      bool top_level) const {
        const std::string closing = close_tag(tag);
        bool connection = tag == "connection";
        e.kind = connection ? EntryKind::connection : EntryKind::block;
        size_t close = open + 1;
        // Everything before the first closing line belongs to the block, whatever it looks like,
        // so blocks of the same tag do not nest.
        while (close < end && !closes(lines_[close], closing))
            ++close;
        // An unclosed block takes the rest of its range and gets no body. Inside a connection
        // block that range stops at the connection's own closing line.
        if (close == end) {
            e.line_count = end - open;
            note(e, "an inline block is not closed");
            return end;
        }
        e.line_count = close - open + 1;
        for (size_t j = open + 1; j < close; ++j) {
            // A line feed is certain here, since the closing line still follows.
            note(e, line_error(lines_[j], true));
            note(e, check_block_line(without_cr(lines_[j]), tag));
            if (connection) continue;  // read again below, as options
            // CR LF becomes a plain line feed in the body.
            e.body += without_cr(lines_[j]);
            e.body += '\n';
        }
        note(e, line_error(lines_[close], has_line_feed(close)));
        if (!clean_close(lines_[close], closing)) note(e, "text after a closing tag");
        if (connection) {
            if (!top_level) note(e, "a connection block inside a connection block");
            e.inner = read(open + 1, close, false);
        }
        return close + 1;
    }

    std::vector<std::string_view> lines_;
};

}  // namespace

std::vector<Entry> read_entries(std::string_view text) {
    Reader reader(text);
    return reader.read(0, reader.line_count(), true);
}

// Characters that split_words() takes literally outside quotes; space, quotes, backslash, # and ;
// are among those left out.
bool plain_word_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("_.:+=@,!/%*-").find(c) != std::string_view::npos;
}

// Words of plain characters stay bare. An empty word becomes "", as it would vanish otherwise, and
// a b"c becomes "a b\"c", which split_words() turns back into the same word.
std::string quote_word(std::string_view word) {
    bool plain = !word.empty();
    for (char c : word)
        plain = plain && plain_word_char(c);
    if (plain) return std::string(word);
    std::string out = "\"";
    for (char c : word) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Looks for the tag anywhere in the line, which is stricter than closes(): x</ca> would not end a
// <ca> block, yet it is refused inside one.
std::string check_block_line(std::string_view line, std::string_view tag) {
    if (line.find(close_tag(tag)) != std::string_view::npos)
        return "a closing tag inside a block line";
    return {};
}

// Applies the same line checks as read_block(). Each line of the result ends in one line feed,
// added to the last line if it has none; the first bad line sets error and gives an empty body.
std::string to_block_body(std::string_view content, std::string_view tag, std::string& error) {
    std::string body;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        bool line_feed = end != std::string_view::npos;
        std::string_view line = content.substr(start, line_feed ? end - start : end);
        error = line_error(line, line_feed);
        if (error.empty()) error = check_block_line(without_cr(line), tag);
        if (!error.empty()) return {};
        body += without_cr(line);
        body += '\n';
        // A final line feed brings start to the end of the content, so it adds no empty line.
        start = line_feed ? end + 1 : content.size();
    }
    return body;
}

}  // namespace tirn::protocol::openvpn
