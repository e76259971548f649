/*
 * Decides from the bytes received so far how long a client's SOCKS5 message is and what becomes of
 * it. Nothing is kept between calls: each call starts again at the first byte of the message, and
 * `needed` can grow once a length byte has arrived.
 */
#include "socks_request.h"

#include <cstdio>

namespace tirn::service::socks {

Greeting parse_greeting(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2) return {Parse::need_more, 2};
    if (bytes[0] != kVersion) return {Parse::close, 2};
    // The second byte counts the methods: 05 02 asks for 4 bytes in all, and a count of 0 is
    // complete at 2.
    size_t needed = 2 + size_t(bytes[1]);
    return {bytes.size() < needed ? Parse::need_more : Parse::done, needed};
}

Request parse_request(std::span<const uint8_t> bytes) {
    constexpr size_t kHeader = 4;  // version, command, reserved, address type
    if (bytes.size() < kHeader) return {Parse::need_more, kHeader, {}, 0};
    if (bytes[0] != kVersion || bytes[1] != kCommandConnect) return {Parse::close, kHeader, {}, 0};

    size_t needed = 0;
    switch (bytes[3]) {
        case kAddressIpv4:
            needed = kHeader + 4 + 2;
            break;
        case kAddressDomain: {
            // The length byte has to be there before it is read; a length of 11 then makes 4 + 1 +
            // 11 + 2 = 18 bytes.
            if (bytes.size() < kHeader + 1) return {Parse::need_more, kHeader + 1, {}, 0};
            size_t length = bytes[kHeader];
            if (length == 0 || length > kMaxDomainName) return {Parse::close, kHeader + 1, {}, 0};
            needed = kHeader + 1 + length + 2;
            break;
        }
        case kAddressIpv6:
            needed = kHeader + 16 + 2;
            // All 22 bytes are awaited before the request is turned down.
            if (bytes.size() < needed) return {Parse::need_more, needed, {}, 0};
            return {Parse::unsupported, needed, {}, 0};
        default:
            return {Parse::close, kHeader, {}, 0};
    }
    if (bytes.size() < needed) return {Parse::need_more, needed, {}, 0};

    Request request{Parse::done, needed, {}, 0};
    if (bytes[3] == kAddressIpv4) {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[4], bytes[5], bytes[6], bytes[7]);
        request.host = text;
    } else {
        request.host.assign(reinterpret_cast<const char*>(bytes.data()) + kHeader + 1,
                            needed - kHeader - 1 - 2);
    }
    // High byte first: 0x01 0xBB is port 443.
    request.port = uint16_t(bytes[needed - 2] << 8 | bytes[needed - 1]);
    return request;
}

std::array<uint8_t, 10> reply(ReplyCode code) {
    return {kVersion, static_cast<uint8_t>(code), 0, kAddressIpv4, 0, 0, 0, 0, 0, 0};
}

}  // namespace tirn::service::socks
