#pragma once
// Output of an LZW string, shared by the ARC crunch decoder (fixed 12-bit codes) and the
// dynamic LZW decoder (ARC crunch/squash, compress).
//
// An LZW table keeps per code its last byte (suffix), the code of the string without that
// byte (prefix) and the string's length. The string is therefore known back to front: when
// it fits in the window's pending area it is written there directly from its end, with no
// stack; otherwise it is gathered back to front in a stack and appended from there. Roots
// (length 1) carry their byte as suffix and no prefix is read for them.
//
// The caller guarantees that `code` is a defined entry (length >= 1) and that following
// `length - 1` prefixes from it stays inside the table: lengths are set when an entry is
// made, from its prefix's length, and entries only ever name older entries as prefix.

#include "codecs/lz_window.hpp"

#include <cstdint>
#include <span>

namespace varno::lzw {

// Appends the string of `code` (length bytes), then `extra` when it is 0..255 (the byte that
// completes a code used in the step that defines it). `first` receives the string's first
// byte. False when the window refused bytes (its status() tells why).
template <class Prefix>
inline bool writeString(LzWindow& out, std::span<std::uint8_t> stack, const Prefix* prefix,
                        const std::uint8_t* suffix, unsigned code, std::size_t length, int extra,
                        std::uint8_t& first) {
    const std::size_t total = length + (extra >= 0 ? 1 : 0);
    const std::size_t pos = out.pos();
    // Strictly less: the fast path never fills the pending area nor reaches the cap, so it
    // never owes a flush or a refusal.
    const bool direct = total < out.fastEnd() - pos;
    if (!direct && length > stack.size()) return false; // cannot happen with a sane table
    std::uint8_t* end = direct ? out.data() + pos + length : stack.data() + length;
    std::uint8_t* p = end;
    unsigned c = code;
    for (std::size_t i = length; i > 1; --i) {
        *--p = suffix[c];
        c = prefix[c];
    }
    *--p = suffix[c];
    first = *p;
    if (direct) {
        if (extra >= 0) *end = static_cast<std::uint8_t>(extra);
        out.setPos(pos + total);
        return true;
    }
    if (!out.putBytes(std::span<const std::uint8_t>(p, length))) return false;
    return extra < 0 || out.put(static_cast<std::uint8_t>(extra));
}

} // namespace varno::lzw
