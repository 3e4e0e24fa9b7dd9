// Unsqueeze (ARC method 4): a Huffman code over 257 values (the bytes and an end-of-file
// value 256) with its tree stored in front of the data.
//
// Stream: node count (16 bits, little-endian, 0..256), then per node two signed 16-bit
// children (>= 0: a node index; -1..-257: the leaf of value -(child + 1)), then the codes,
// read first bit lowest. Decoding starts at node 0; a tree of 0 nodes holds only the end of
// file. 256 nodes are enough: a binary tree with 257 leaves has 256 inner nodes.
//
// The end of the input also ends the data: arc 5.21 writes only the whole bytes of its
// output, so the end-of-file code is often cut short. A code that needs a bit past the end is
// not a symbol: nothing of it is output. Whether the member is complete is for its size and
// CRC to tell.
//
// Nothing in the tree is trusted: every child must name a stored node or a value up to 256.
// The lookup table is filled by a walk that stops at kTableBits levels, so it costs at most
// 2^(kTableBits+1) steps even when the stored "tree" shares or loops through its nodes; longer
// codes are followed bit by bit, and that walk stops as soon as it reads past the input, so a
// loop in the tree ends with the input instead of running on filler forever.

#include "codecs/arc_squeeze.hpp"

namespace varno {
namespace {

constexpr int kEndOfFile = 256;
constexpr unsigned kT = SqueezeState::kTableBits;

struct PendingNode {
    std::uint16_t node;
    std::uint16_t code;  // the bits that lead here, first bit lowest
    std::uint8_t depth;  // how many bits that is
};

void fillLeaf(SqueezeState& s, unsigned code, unsigned depth, unsigned value) {
    for (unsigned i = code; i < (1u << kT); i += 1u << depth) {
        s.tableSymbol[i] = static_cast<std::uint16_t>(value);
        s.tableLength[i] = static_cast<std::uint8_t>(depth);
    }
}

void buildTable(SqueezeState& s) {
    // Depth-first; at most kT + 2 entries wait at any time.
    std::array<PendingNode, kT + 4> stack{};
    std::size_t top = 0;
    stack[top++] = {0, 0, 0};
    while (top != 0) {
        const PendingNode n = stack[--top];
        if (n.depth == kT) {
            s.tableSymbol[n.code] = n.node;
            s.tableLength[n.code] = 0;
            continue;
        }
        for (unsigned bit = 0; bit < 2; ++bit) {
            const int child = s.children[n.node][bit];
            const unsigned code = n.code | (bit << n.depth);
            const unsigned depth = n.depth + 1u;
            if (child < 0) {
                fillLeaf(s, code, depth, static_cast<unsigned>(-(child + 1)));
            } else {
                stack[top++] = {static_cast<std::uint16_t>(child), static_cast<std::uint16_t>(code),
                                static_cast<std::uint8_t>(depth)};
            }
        }
    }
}

CodecResult run(SqueezeState& s) {
    BitInput& in = s.input;
    LzWindow& out = s.window;

    in.need(16);
    const auto count = static_cast<std::int16_t>(in.take(16));
    if (in.overrun()) return CodecResult::truncated;
    if (count < 0 || count > static_cast<int>(SqueezeState::kMaxNodes)) return CodecResult::dataError;
    if (count == 0) return CodecResult::ok; // only the end of file: nothing to decode

    for (int node = 0; node < count; ++node) {
        for (unsigned bit = 0; bit < 2; ++bit) {
            const auto child = static_cast<std::int16_t>(in.take(16));
            if (child >= count || child < -(kEndOfFile + 1)) return CodecResult::dataError;
            s.children[static_cast<std::size_t>(node)][bit] = child;
        }
    }
    if (in.overrun()) return CodecResult::truncated;
    buildTable(s);

    for (;;) {
        in.need(kT);
        const std::uint32_t index = in.peek(kT);
        unsigned length = s.tableLength[index];
        int value = s.tableSymbol[index];
        if (length != 0) {
            in.drop(length);
        } else {
            in.drop(kT);
            int node = value;
            for (;;) {
                in.need(1);
                const int child = s.children[static_cast<std::size_t>(node)][in.peek(1)];
                in.drop(1);
                if (in.overrun()) return CodecResult::ok;
                if (child < 0) {
                    value = -(child + 1);
                    break;
                }
                node = child;
            }
        }
        if (in.overrun()) return CodecResult::ok; // the input ended inside this code
        if (value == kEndOfFile) return CodecResult::ok;
        if (!out.put(static_cast<std::uint8_t>(value))) return out.status();
    }
}

} // namespace

DecodeOutcome unsqueeze(SqueezeState& state, ByteSource& source, ByteSink& sink, const DecodeOptions& options) {
    state.input.reset(source);
    LzWindow::Setup setup;
    setup.historyBytes = 0;
    setup.unpackedSize = options.unpackedLimit;
    state.window.reset(setup, sink, options, [&input = state.input] { return input.consumedBytes(); });
    return state.window.finish(run(state));
}

} // namespace varno
