// Address text in the forms the firewall commands use: dotted IPv4 and the
// canonical compressed IPv6 form (lower case, longest zero run as "::").
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "adapter_record.h"

namespace tirn {

// Only the first four bytes are written; the rest keep the defaults of IpAddress.
IpAddress IpAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    IpAddress ip;
    ip.family = Family::v4;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

namespace {

bool parse_v4(const std::string& text, IpAddress& out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    out = IpAddress::v4(uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d));
    return true;
}

bool parse_v6(const std::string& text, IpAddress& out) {
    // Groups before and after "::"; no embedded IPv4 form (never needed here).
    std::array<uint16_t, 8> head{}, tail{};
    size_t nhead = 0, ntail = 0;
    bool gap = false;
    size_t i = 0;
    // A leading "::" is consumed here because the loop expects each round to start with a digit.
    // For "::" alone the loop never runs and all groups stay zero.
    if (text.compare(0, 2, "::") == 0) {
        gap = true;
        i = 2;
    }
    while (i < text.size()) {
        size_t j = i;
        while (j < text.size() && std::isxdigit(static_cast<unsigned char>(text[j])))
            ++j;
        // Also refuses a single leading colon, as no digit comes before it.
        if (j == i || j - i > 4) return false;
        auto group = uint16_t(std::strtoul(text.substr(i, j - i).c_str(), nullptr, 16));
        if (gap) {
            if (ntail == 8) return false;
            tail[ntail++] = group;
        } else {
            if (nhead == 8) return false;
            head[nhead++] = group;
        }
        if (j == text.size()) break;
        if (text[j] != ':') return false;
        if (j + 1 < text.size() && text[j + 1] == ':') {
            // Two gaps would leave the length of each undecided.
            if (gap) return false;
            gap = true;
            i = j + 2;
        } else {
            i = j + 1;
            // One trailing colon is refused, while "fe80::" took the branch above and simply ends
            // the loop.
            if (i == text.size()) return false;
        }
    }
    // A gap has to stand for at least one group, so seven is the most beside it; without a gap
    // there must be exactly eight.
    if (nhead + ntail > (gap ? 7u : 8u) || (!gap && nhead != 8)) return false;
    IpAddress ip;
    ip.family = IpAddress::Family::v6;
    std::array<uint16_t, 8> groups{};
    for (size_t k = 0; k < nhead; ++k)
        groups[k] = head[k];
    // The tail is aligned to the end: "fe80::1:2" puts fe80 in group 0, 1 in group 6 and 2 in
    // group 7.
    for (size_t k = 0; k < ntail; ++k)
        groups[8 - ntail + k] = tail[k];
    for (size_t k = 0; k < 8; ++k) {
        ip.bytes[2 * k] = uint8_t(groups[k] >> 8);
        ip.bytes[2 * k + 1] = uint8_t(groups[k] & 0xff);
    }
    out = ip;
    return true;
}

}  // namespace

bool IpAddress::parse(const std::string& text, IpAddress& out) {
    return text.find(':') == std::string::npos ? parse_v4(text, out) : parse_v6(text, out);
}

std::string IpAddress::to_text() const {
    char text[48];
    if (family == Family::v4) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        return text;
    }
    uint16_t groups[8];
    // High byte first, the same order parse_v6 stores.
    for (int k = 0; k < 8; ++k)
        groups[k] = uint16_t(bytes[2 * k] << 8 | bytes[2 * k + 1]);
    // Longest run of two or more zero groups, the first one on a tie.
    int best_start = -1, best_len = 0;
    for (int k = 0; k < 8;) {
        if (groups[k] != 0) {
            ++k;
            continue;
        }
        int start = k;
        while (k < 8 && groups[k] == 0)
            ++k;
        // The strict comparison keeps the first of two equal runs.
        if (k - start > best_len) {
            best_start = start;
            best_len = k - start;
        }
    }
    // A lone zero group is written as "0"; -1 matches no index in the loop below.
    if (best_len < 2) best_start = -1;
    std::string out;
    for (int k = 0; k < 8; ++k) {
        if (k == best_start) {
            out += "::";
            // Together with the loop's increment this skips the run. For fd00::53 the run starts
            // at 1 with length 6, so k goes to 6 and then to 7.
            k += best_len - 1;
            continue;
        }
        // After "::" the text already ends in a colon, so no third one is added.
        if (!out.empty() && out.back() != ':') out += ':';
        std::snprintf(text, sizeof text, "%x", groups[k]);
        out += text;
    }
    return out;
}

}  // namespace tirn
