#pragma once
// What every ZIP-family decoder (inflate, unshrink, unreduce, explode) takes besides its
// source and sink, and what it hands back.
//
// A decoder never throws for bad data: it returns a CodecResult. Exceptions thrown by the
// caller's source, sink or hooks pass through untouched (the decoder holds no resource that
// would leak).

#include <cstdint>
#include <functional>
#include <string_view>

namespace varno {

enum class CodecResult {
    ok,
    badBlock,          // 25109: block type 3, stored length check, fixed-block code, shrink control code
    invalidCode,       // 25111: shrink code outside the 13-bit table
    incompleteCodeSet, // 25116: Huffman table build or dynamic-block decode failure
    badLengths,        // 25141: too many literal/length or distance codes
    ambiguousTree,     // 25192: Shannon-Fano tree description conflicts or is exhausted
    stackOverflow,     // 25196: shrink string longer than the decode stack
    dataError,         // damaged data with no message of its own (the CRC check reports it)
    unsupportedMethod, // 25200
    truncated,         // the compressed data ended before the stream did
    outputFull,        // 25114: more output than the expected unpacked size
    writeError,        // 25114: the sink refused bytes
    cancelled,         // the cancel hook asked to stop
};

// The message code an archive component reports for a result; 0 when the result has none
// (ok, truncated, dataError, cancelled: those surface as a failed CRC or a cancelled run).
int messageCode(CodecResult result);
// A short English name, for test output and logs.
std::string_view describe(CodecResult result);

inline constexpr std::uint64_t kUnknownSize = ~std::uint64_t{0};

// What happens to decoded bytes still in the window when decoding fails: the archive
// manager keeps everything decoded so far (the member then fails its CRC check); the ZIP
// engine drops the pending window because it deletes the file anyway.
enum class PendingOnError { write, discard };

// What a progress percentage is a share of.
enum class ProgressBasis { packedInput, unpackedOutput };

struct DecodeOptions {
    // Output beyond this many bytes fails with outputFull. Unreduce and explode end exactly
    // here (their streams carry no end marker) and take it as a separate argument.
    std::uint64_t unpackedLimit = kUnknownSize;
    // Progress: total is packed bytes (packedInput) or unpacked bytes (unpackedOutput);
    // 0 turns progress off. onProgress receives the new percentage (0..100) whenever it has
    // changed, checked at window flushes (every 32 KiB of output), block ends and the
    // member's end.
    std::uint64_t progressTotal = 0;
    ProgressBasis progressBasis = ProgressBasis::packedInput;
    std::function<void(unsigned percent)> onProgress;
    // Asked at block boundaries and window flushes; true ends decoding with `cancelled`.
    std::function<bool()> cancelRequested;
    PendingOnError pendingOnError = PendingOnError::write;
    // False: the outcome's crc32 is left 0 (a format that checks its data otherwise, or not
    // at all, saves a pass over every byte).
    bool computeCrc32 = true;
};

struct DecodeOutcome {
    CodecResult result = CodecResult::ok;
    std::uint32_t crc32 = 0;           // CRC-32 of every byte handed to the sink (final value)
    std::uint64_t unpackedBytes = 0;   // bytes handed to the sink
    std::uint64_t packedBytes = 0;     // compressed bytes the decoder consumed
    bool ok() const { return result == CodecResult::ok; }
};

} // namespace varno
