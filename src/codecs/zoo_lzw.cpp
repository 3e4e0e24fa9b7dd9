// ZOO LZW decoder.
//
// Table: 8,192 strings (13-bit codes), each a prefix code and a last byte. The width grows
// by one bit when the next free code reaches 2^width, up to 13; once all 8,192 codes are
// taken no more strings are added until the encoder clears the table (ZOO's encoder always
// does; continuing without adding keeps a hostile stream inside the table).
//
// Trust: a code above the next free one (the encoder can only send codes it has defined,
// or the one it is defining) and a first code after a clear that is not a byte are data
// errors. A new string's prefix is always a code defined before it, so a chain of prefixes
// strictly descends to a byte and no string is longer than the table; the stack holds a
// whole table's worth all the same and the walk checks its bound.
//
// The first code of the stream is taken as if a clear preceded it (ZOO's encoder starts
// with a clear, so the two readings agree on every stream it writes).

#include "codecs/zoo_lzw.hpp"

namespace varno {
namespace {

constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;
constexpr unsigned kMinWidth = 9;
constexpr unsigned kMaxWidth = 13;
constexpr unsigned kTableSize = 1u << kMaxWidth;

CodecResult run(ZooLzwState& state, std::uint64_t unpackedSize) {
    BitInput& in = state.input;
    LzWindow& out = state.window;
    std::uint16_t* const prefix = state.prefix.data();
    std::uint8_t* const suffix = state.suffix.data();
    std::uint8_t* const stackEnd = state.stack.data() + state.stack.size();

    unsigned width = kMinWidth;
    unsigned nextFree = kFirstFree;
    unsigned limit = 1u << kMinWidth;
    bool afterClear = true;  // the next code is a byte and defines nothing
    unsigned previous = 0;   // the code before this one
    std::uint8_t firstByte = 0; // first byte of the previous code's string

    for (;;) {
        const unsigned code = in.take(width);
        if (in.overrun()) return CodecResult::truncated;
        if (code == kEnd) {
            if (unpackedSize != kUnknownSize && out.total() != unpackedSize) return CodecResult::dataError;
            return CodecResult::ok;
        }
        if (code == kClear) {
            width = kMinWidth;
            nextFree = kFirstFree;
            limit = 1u << kMinWidth;
            afterClear = true;
            continue;
        }
        if (afterClear) {
            if (code > 255) return CodecResult::dataError;
            afterClear = false;
            previous = code;
            firstByte = static_cast<std::uint8_t>(code);
            if (!out.put(firstByte)) return out.status();
            continue;
        }
        if (code > nextFree) return CodecResult::dataError;

        std::uint8_t* sp = stackEnd;
        unsigned cur = code;
        if (code == nextFree) {
            // The string being defined: the previous string plus its own first byte.
            *--sp = firstByte;
            cur = previous;
        }
        while (cur > 255) {
            if (sp == state.stack.data()) return CodecResult::dataError;
            *--sp = suffix[cur];
            cur = prefix[cur];
        }
        if (sp == state.stack.data()) return CodecResult::dataError;
        firstByte = static_cast<std::uint8_t>(cur);
        *--sp = firstByte;
        if (!out.putBytes({sp, static_cast<std::size_t>(stackEnd - sp)})) return out.status();

        if (nextFree < kTableSize) {
            prefix[nextFree] = static_cast<std::uint16_t>(previous);
            suffix[nextFree] = firstByte;
            if (++nextFree == limit && width < kMaxWidth) {
                ++width;
                limit <<= 1;
            }
        }
        previous = code;
    }
}

} // namespace

DecodeOutcome decodeZooLzw(ZooLzwState& state, ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                           const DecodeOptions& options) {
    state.input.reset(source);
    state.prefix.assign(kTableSize, 0);
    state.suffix.assign(kTableSize, 0);
    state.stack.resize(kTableSize);
    LzWindow::Setup setup;
    setup.historyBytes = 0; // strings come from the table, never from the output
    setup.unpackedSize = unpackedSize;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    return state.window.finish(run(state, unpackedSize));
}

} // namespace varno
