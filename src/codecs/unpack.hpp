#pragma once
// Decoder of `pack` files: Huffman-coded bytes with the code stored in front.
//
//   1F 1E  pack: original size (32 bits, big-endian), the longest code length, the number of
//          codes of each length, the bytes in code order; the code's last leaf is the end of
//          the data. As `gzip -d` reads it.
//   1F 1F  the older pack: original size (two little-endian 16-bit words, high word first),
//          a tree of byte-offset links, data in little-endian 16-bit words; no end code, the
//          size ends the data.
//
// Usage (the source starts at the magic, the whole file):
//   UnpackState state;
//   DecodeOutcome r = unpack(state, file, sink, options);
// Output beyond the stored size (or options.unpackedLimit) is refused (outputFull); data that
// ends short of it is a data error, or truncated when the input ran out first. The outcome's
// crc32 is 0 (neither format has a check value).

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/lz_window.hpp"
#include "codecs/bit_input.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace varno {

inline constexpr std::uint8_t kPackMagic[2] = {0x1F, 0x1E};
inline constexpr std::uint8_t kOldPackMagic[2] = {0x1F, 0x1F};

struct UnpackState {
    static constexpr unsigned kMaxLength = 25;  // longest code accepted (pack writes at most 24)
    static constexpr unsigned kTableBits = 12;  // codes this short decode with one lookup

    MsbBitInput input;
    LzWindow window;
    // pack: per code length, inner nodes and leaves, and the index of its first leaf.
    std::array<std::uint32_t, kMaxLength + 1> inner{};
    std::array<std::uint32_t, kMaxLength + 1> leaves{};
    std::array<std::uint32_t, kMaxLength + 1> firstLeaf{};
    std::array<std::uint16_t, 257> symbols{}; // leaf values in code order; 256 = end of data
    // Per value of the next table-width bits: a leaf index and its length, or (length 0) the
    // inner node reached at the table width.
    std::array<std::uint16_t, 1u << kTableBits> tableEntry{};
    std::array<std::uint8_t, 1u << kTableBits> tableLength{};
    // Old pack: the stored tree.
    std::vector<std::uint8_t> tree;
};

DecodeOutcome unpack(UnpackState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options);

} // namespace varno
