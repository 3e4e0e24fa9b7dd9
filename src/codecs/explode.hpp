#pragma once
// Explode: decoder of ZIP method 6 (implode: sliding dictionary of 4 or 8 KiB with two or
// three Shannon-Fano trees).
//
// Usage, once per member (the stream has no end marker: it ends at the unpacked size):
//   ExplodeState state;
//   DecodeOutcome r = explode(state, packed, sink, generalPurposeFlags, unpackedSize,
//                             options, ExplodeRules::archiveManager());
// Bit 1 of the flags selects the 8 KiB dictionary, bit 2 the literal tree.

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/output_window.hpp"

#include <cstdint>
#include <vector>

namespace varno {

struct ExplodeRules {
    // The ZIP engine refuses a tree described with fewer symbols than it has (256 literals,
    // 64 lengths, 64 distances) or whose code is incomplete; the archive manager accepts
    // both and fails only when decoding meets a missing code. Both refuse more symbols than
    // the tree has and codes that collide.
    bool strictTrees = false;

    static ExplodeRules archiveManager() { return {false}; }
    static ExplodeRules zipEngine() { return {true}; }
};

struct ExplodeState {
    BitInput input;
    OutputWindow window;
    // Decoding tries: per node the two children; >= 0 an inner node, < 0 a leaf holding
    // symbol ~child, kNoChild empty. Node 0 is the root.
    std::vector<std::int16_t> literalTree, lengthTree, distanceTree;
};

DecodeOutcome explode(ExplodeState& state, ByteSource& source, ByteSink& sink,
                      std::uint16_t generalPurposeFlags, std::uint64_t unpackedSize,
                      const DecodeOptions& options, const ExplodeRules& rules = {});

} // namespace varno
