#pragma once
// Inflate: decoder of deflated data (RFC 1951) for ZIP, GZIP and the archive manager's
// other users.
//
// One implementation serves both programs; the rules that differ between them are options:
// the archive manager accepts up to 288 literal/length and 32 distance codes in a dynamic
// block header and keeps what it decoded when a member fails; the ZIP engine allows 286 and
// 30 and drops the pending window (DecodeOptions::pendingOnError).
//
// Usage, once per member:
//   InflateState state;                         // reusable across members of a run
//   LimitedSource packed(archive, packedSize);  // possibly wrapped by a decrypting source
//   DecodeOutcome r = inflate(state, packed, sink, options, InflateRules::archiveManager());
//   r.result, r.crc32, r.unpackedBytes

#include "codecs/bit_input.hpp"
#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/output_window.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace varno {

struct InflateRules {
    // A dynamic block declaring more literal/length or distance codes fails with badLengths.
    unsigned maxLiteralLengthCodes = 288;
    unsigned maxDistanceCodes = 32;

    static InflateRules archiveManager() { return {288, 32}; }
    static InflateRules zipEngine() { return {286, 30}; }
};

// Buffers and decoding tables of one inflater. Reset at the start of every member, so one
// state serves a whole run; it is never shared between two members being decoded at once.
struct InflateState {
    BitInput input;
    OutputWindow window;
    std::vector<std::uint32_t> literalTable;  // literal/length lookup table of the current block
    std::vector<std::uint32_t> distanceTable; // distance lookup table of the current block
    std::vector<std::uint32_t> codeLengthTable;
    std::vector<std::uint32_t> fixedLiteralTable;  // built on first use, kept afterwards
    std::vector<std::uint32_t> fixedDistanceTable;
};

DecodeOutcome inflate(InflateState& state, ByteSource& source, ByteSink& sink,
                      const DecodeOptions& options, const InflateRules& rules = {});

// The next stream of a chain that shares one window: the last 32 KiB of what the streams
// decoded with this state since the chain's first inflate() stand before the output, and
// back-references may reach into them. A cabinet's MSZIP folder is such a chain, one
// stream per data block; it starts with inflate() and goes on with this.
DecodeOutcome inflateContinuing(InflateState& state, ByteSource& source, ByteSink& sink,
                                const DecodeOptions& options, const InflateRules& rules);

} // namespace varno
