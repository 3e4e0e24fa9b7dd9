#pragma once
// Deflate encoder (RFC 1951) for the ZIP writers of both programs.
//
// The classic hash-chain compressor: a 64 KiB window in two halves, 15-bit hash heads over
// three bytes, chain links per position, a ten-row level table (good / lazy / nice / chain),
// a fast mode for levels 0..3 and lazy matching for 4..9, blocks cut when the tally buffers
// fill or the data stops matching, each block sent stored, fixed or dynamic, whichever is
// smallest. A member whose single block would come out no smaller than the bytes
// themselves is written raw instead (the "store fallback"): the caller then records method
// 0 (stored) for it.
//
// Usage, once per member:
//   DeflateState state;                        // buffers kept for the whole run
//   DeflateOptions options;  options.level = deflateLevel(dtDeflateX);
//   DeflateOutcome r = DeflateMember(state, fileSource, archiveSink, options);
//   r.storedRaw ? method 0 : method 8;  r.crc32, r.unpackedBytes, r.packedBytes, r.flagBits
//
// The output for a given input and level does not depend on how the source splits its
// reads. Damaged or hostile input does not exist for an encoder; the internal consistency
// checks are assertions of debug builds.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"
#include "codecs/zip_cipher.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace varno {

// The three levels the archive manager's ZIP writer offers (fast, normal, maximum).
enum TDeflateType : std::uint8_t { dtDeflateF, dtDeflateN, dtDeflateX };

constexpr int deflateLevel(TDeflateType type) {
    return type == dtDeflateF ? 2 : type == dtDeflateN ? 7 : 9;
}

// General purpose flag bits of a deflated ZIP member for a level: 4 (fast) for 0..2,
// 2 (maximum) for 8 and 9, none in between.
constexpr std::uint16_t deflateFlagBits(int level) {
    return level <= 2 ? 4 : level >= 8 ? 2 : 0;
}

struct DeflateOptions {
    // 0..9. Level 0 is the fast mode with every limit off: unlimited chain walks, the first
    // improvement taken, no positions of a match inserted (the ZIP engine's "level 0"; it
    // still compresses). Values outside 0..9 are clamped.
    int level = 6;
    // Allow the store fallback. When false the data is always a deflate stream (gzip
    // members, tests); a member that does not compress then becomes stored blocks.
    bool allowStoreFallback = true;
    // Encrypt every output byte with these keys (the caller made the encryption header
    // with them). Null: plain output.
    const ZipCipherKeys* cipher = nullptr;
    // Progress: called after every read from the source with the bytes read so far and
    // progressTotal (the source size, as the caller knows it; 0 when unknown).
    std::uint64_t progressTotal = 0;
    std::function<void(std::uint64_t done, std::uint64_t total)> onProgress;
    // Asked after every read; true ends the member with CodecResult::cancelled.
    std::function<bool()> cancelRequested;
};

struct DeflateOutcome {
    // ok, writeError (the sink refused bytes) or cancelled. The sink's contents are then
    // unusable; nothing else is left behind.
    CodecResult result = CodecResult::ok;
    std::uint32_t crc32 = 0;          // CRC-32 of everything read from the source
    std::uint64_t unpackedBytes = 0;  // bytes read from the source
    std::uint64_t packedBytes = 0;    // bytes given to the sink
    // The store fallback was taken: the sink received the source bytes as they are (method
    // 0). Only for a member that fits one block and does not compress, an empty one too.
    bool storedRaw = false;
    // Text/binary classification of the literals of the first block: binary when bytes
    // 0..6 and 128..255 occur more than a quarter as often as 7..127. For the internal
    // attributes of a ZIP entry (1 text, 0 binary).
    bool text = true;
    std::uint16_t flagBits = 0;       // deflateFlagBits(level)
    bool ok() const { return result == CodecResult::ok; }
};

// The encoder's buffers and statistics: about 1.3 MiB, allocated once and reused by every
// member of a run. One member at a time.
class DeflateState {
public:
    DeflateState();
    ~DeflateState();
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

// Compresses everything source delivers into sink. Exceptions thrown by the source, the
// sink or the callbacks pass through; the state stays usable for the next member.
DeflateOutcome DeflateMember(DeflateState& state, ByteSource& source, ByteSink& sink,
                             const DeflateOptions& options);

} // namespace varno
