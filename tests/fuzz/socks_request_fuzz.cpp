// libFuzzer target for the proxy's handshake parsers: arbitrary bytes from a
// local client must never crash them, and what they ask for must be
// consistent (a need for more is always more than what is there, a finished
// message never reaches past it, names are bounded).
#include <cstddef>
#include <cstdint>
#include <span>

#include "socks_request.h"

namespace {

using namespace tirn::service::socks;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Reads the way the proxy does: exactly as many bytes as the parser asks for.
template <typename Parser>
auto read_like_the_proxy(std::span<const uint8_t> input, Parser parse) {
    size_t have = 0;
    for (;;) {
        auto parsed = parse(input.first(have));
        if (parsed.status != Parse::need_more) return parsed;
        check(parsed.needed > have);
        if (parsed.needed > input.size()) return parsed;
        have = parsed.needed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> bytes(data, size);

    Greeting greeting = parse_greeting(bytes);
    check(greeting.needed >= 2 && greeting.needed <= kMaxGreeting);
    if (greeting.status == Parse::need_more) check(greeting.needed > size);
    if (greeting.status == Parse::done) check(greeting.needed <= size);
    Greeting stepwise_greeting = read_like_the_proxy(bytes, parse_greeting);
    check(stepwise_greeting.status == greeting.status);

    Request request = parse_request(bytes);
    check(request.needed >= 4 && request.needed <= kMaxRequest);
    if (request.status == Parse::need_more) check(request.needed > size);
    if (request.status == Parse::done) {
        check(request.needed <= size);
        check(!request.host.empty() && request.host.size() <= kMaxDomainName);
    }
    Request stepwise = read_like_the_proxy(bytes, parse_request);
    check(stepwise.status == request.status);
    check(stepwise.host == request.host && stepwise.port == request.port);
    return 0;
}
