#pragma once
// LZX decoder for cabinet folders (compression type 3, window 2^15 .. 2^21 bytes).
//
// A cabinet folder is one LZX stream cut into data blocks: each block carries the bits that
// produce one 32 KiB frame of output (the folder's last block may produce less). State runs
// across the blocks of a folder (window, code lengths, repeated offsets, the pending LZX
// block) and starts afresh with the next folder.
//
// Usage, once per folder:
//   LzxDecoder lzx(windowBits);          // bits 8..12 of the folder's compression type
//   if (!lzx.valid()) -> the folder is not decodable (window size out of range)
//   for each data block: r = lzx.decodeBlock(blockData, blockUncompressedSize, sink);
//   lzx.reset() before the next folder (or a new decoder).
//
// Contract of decodeBlock:
// - expectedOutput is the block's uncompressed byte count, 1 .. 32,768; only the folder's
//   last block may be shorter than 32,768, so a block after a short one is a data error.
//   A block that a cabinet set splits across two cabinets (the first part with an
//   uncompressed count of 0) must be joined by the caller first.
// - On ok exactly expectedOutput bytes went to the sink in one or more writes; the caller
//   computes whatever checksums it keeps.
// - Bytes of one block that the frame did not need are kept and read first by the next
//   block (the stream is continuous; cabinets made by the usual compressors leave none).
// - After a failure every further call returns the same result until reset(): the state
//   of a damaged stream is not worth continuing from.
// - Memory: two window sizes for the history (4 MiB at most) and a few small tables,
//   whatever the input says.

#include "codecs/byte_stream.hpp"
#include "codecs/codec_result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varno {

class LzxDecoder {
public:
    static constexpr unsigned kMinWindowBits = 15;
    static constexpr unsigned kMaxWindowBits = 21;
    static constexpr std::size_t kFrameSize = 32768;

    // Position slots of a window size: the number of offset ranges needed to reach every
    // distance below 2^windowBits (30 for 2^15 .. 50 for 2^21); 0 for an unsupported size.
    static unsigned positionSlots(unsigned windowBits);

    explicit LzxDecoder(unsigned windowBits);

    // Whether the window size is one LZX defines; an invalid decoder fails every block
    // with unsupportedMethod.
    bool valid() const { return m_windowBits != 0; }
    unsigned windowBits() const { return m_windowBits; }

    // Starts a new folder: empty history, all code lengths 0, repeated offsets 1, the
    // translation header still to be read.
    void reset();

    CodecResult decodeBlock(std::span<const std::uint8_t> packed, std::size_t expectedOutput, ByteSink& out);

    // Bytes produced since the last reset.
    std::uint64_t totalOutput() const { return m_totalOutput; }

    // Symbol counts and code length limits of the format.
    static constexpr unsigned kLiterals = 256;
    static constexpr unsigned kMaxPositionSlots = 50;
    static constexpr unsigned kMaxMainSymbols = kLiterals + 8 * kMaxPositionSlots;
    static constexpr unsigned kLengthSymbols = 249;
    static constexpr unsigned kAlignedSymbols = 8;
    static constexpr unsigned kPretreeSymbols = 20;
    // A pretree run may write past the end of the lengths it describes (the reference
    // decoder tolerates it); the lengths arrays have this much room behind them.
    static constexpr unsigned kLengthRunSlack = 64;

    enum class BlockType : std::uint8_t { none = 0, verbatim = 1, aligned = 2, uncompressed = 3 };

private:
    friend class LzxFrameDecoder;

    unsigned m_windowBits = 0;
    std::size_t m_windowSize = 0;  // 2^windowBits
    unsigned m_mainSymbols = 0;    // 256 + 8 x position slots

    // History: the window's bytes are kept linear behind the write position in a buffer of
    // two window sizes; when the write position reaches the end, the last window size of
    // bytes moves to the front (one move per window size of output).
    std::vector<std::uint8_t> m_history;
    std::size_t m_pos = 0;              // write position in m_history
    std::uint64_t m_totalOutput = 0;    // bytes produced in this folder
    std::uint32_t m_frameIndex = 0;     // frames decoded in this folder

    // Stream state.
    bool m_headerRead = false;          // the translation header at the stream's start
    std::int32_t m_translationSize = 0; // 0: no call translation
    BlockType m_blockType = BlockType::none;
    std::uint32_t m_blockRemaining = 0; // output bytes left in the current LZX block
    bool m_blockOdd = false;            // the current block's size is odd
    bool m_pendingPad = false;          // an odd-sized uncompressed block left a pad byte
    std::array<std::uint32_t, 3> m_repeat{1, 1, 1}; // R0, R1, R2
    bool m_lastFrameShort = false;      // a frame shorter than 32 KiB ended the folder
    CodecResult m_error = CodecResult::ok;

    // Code lengths kept from block to block (the trees are sent as differences).
    std::array<std::uint8_t, kMaxMainSymbols + kLengthRunSlack> m_mainLengths{};
    std::array<std::uint8_t, kLengthSymbols + kLengthRunSlack> m_lengthLengths{};
    // Lookup tables of the current block (see lzx.cpp for the entry layout).
    std::vector<std::uint32_t> m_mainTable;
    std::vector<std::uint32_t> m_lengthTable;
    std::vector<std::uint32_t> m_alignedTable;
    std::vector<std::uint32_t> m_pretreeTable;

    // Input bytes of the previous block that its frame did not consume.
    std::vector<std::uint8_t> m_carry;
    std::vector<std::uint8_t> m_joined; // carry + next block, when there is a carry
    // The operands call translation rewrote in the current frame: where (from the frame's
    // start) and their bytes as decoded, as a little-endian number.
    struct Untranslated {
        std::uint32_t offset;
        std::uint32_t operand;
    };
    std::vector<Untranslated> m_untranslated;
};

} // namespace varno
