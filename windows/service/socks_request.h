// The SOCKS5 handshake as pure functions over the bytes received so far
// (RFC 1928, CONNECT without authentication, IPv4 addresses and domain
// names). Each parse says either how many bytes the message takes in all
// (read exactly that many and parse again) or what the proxy does with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tirn::service::socks {

inline constexpr uint8_t kVersion = 5;
inline constexpr uint8_t kCommandConnect = 1;
inline constexpr uint8_t kAddressIpv4 = 1;
inline constexpr uint8_t kAddressDomain = 3;
inline constexpr uint8_t kAddressIpv6 = 4;
inline constexpr size_t kMaxDomainName = 253;
// The longest messages the parsers ask for.
inline constexpr size_t kMaxGreeting = 2 + 255;
inline constexpr size_t kMaxRequest = 4 + 1 + kMaxDomainName + 2;

enum class ReplyCode : uint8_t {
    succeeded = 0,
    general_failure = 1,
    host_unreachable = 4,
    connection_refused = 5,
    address_type_not_supported = 8,
};

enum class Parse {
    need_more,    // read until `needed` bytes are there, then parse again
    done,         // complete: `needed` bytes were the message
    close,        // close the client without a reply
    unsupported,  // IPv6 destination: reply 8, then close
};

struct Greeting {
    Parse status;
    size_t needed;
};

struct Request {
    Parse status;
    size_t needed;
    std::string host;  // dotted IPv4 text or the domain name as sent
    uint16_t port = 0;
};

// Version 5 and any list of methods (their values are ignored: the answer is
// always "no authentication").
Greeting parse_greeting(std::span<const uint8_t> bytes);

// Version 5, CONNECT, then the destination by address type.
Request parse_request(std::span<const uint8_t> bytes);

inline constexpr std::array<uint8_t, 2> kGreetingReply = {kVersion, 0};

// Version, code, reserved 0, address type IPv4, address and port all zero.
std::array<uint8_t, 10> reply(ReplyCode code);

}  // namespace tirn::service::socks
