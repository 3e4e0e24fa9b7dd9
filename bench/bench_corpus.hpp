#pragma once
// The text and binary corpus of the compression benchmarks (deterministic on a given
// machine): "text" is the regular files under /usr/include in sorted path order, "binary"
// the ELF programs of /usr/bin in sorted order, at most 1 MiB of each, both cut at 4 MiB.
// Where those folders give less, generated text and binary data fill up, so a run never
// lacks input.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace varno::bench {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kCorpusBytes = 4u << 20;
inline constexpr std::size_t kPerFileBytes = 1u << 20;

inline Bytes readFile(const fs::path& path, std::size_t limit) {
    std::ifstream f(path, std::ios::binary);
    Bytes b(limit);
    f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(limit));
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
}

inline std::vector<fs::path> sortedFiles(const fs::path& dir, bool recursive) {
    std::vector<fs::path> files;
    std::error_code ec;
    auto add = [&](const fs::directory_entry& e) {
        std::error_code ec2;
        if (e.is_regular_file(ec2) && !e.is_symlink(ec2)) files.push_back(e.path());
    };
    if (recursive) {
        for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            add(*it);
    } else {
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) add(*it);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The next value of the benchmarks' xorshift generator (state x, never 0).
inline std::uint32_t nextRandom(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// English-like text: words of a vocabulary separated by spaces, commas, line ends and (with
// fullStops) full stops, one separator in separatorSpan not a space; a number below
// numberLimit now and then and, with indentRuns, runs of 4 to 43 spaces (deterministic: a
// fixed xorshift seed).
struct WordTextStyle {
    std::span<const char* const> words;
    bool fullStops = false;
    bool spaceAfterNumbers = false;
    unsigned separatorSpan = 20;
    unsigned numberLimit = 10000;
    bool indentRuns = false;
};

inline void appendWordText(Bytes& b, std::size_t n, const WordTextStyle& style) {
    std::uint32_t x = 2463534242u;
    while (b.size() < n) {
        const std::uint32_t r = nextRandom(x);
        const char* w = style.words[r % style.words.size()];
        while (*w) b.push_back(static_cast<std::uint8_t>(*w++));
        const unsigned p = (r >> 8) % style.separatorSpan;
        b.push_back(p == 0 ? '\n' : p == 1 ? ',' : p == 2 && style.fullStops ? '.' : ' ');
        if (p == 3) {
            const std::string num = std::to_string((r >> 12) % style.numberLimit);
            b.insert(b.end(), num.begin(), num.end());
            if (style.spaceAfterNumbers) b.push_back(' ');
        }
        if (p == 4 && style.indentRuns) b.insert(b.end(), 4 + (r >> 16) % 40, ' ');
    }
    b.resize(n);
}

// The text that fills up the compression corpus.
inline void appendGeneratedText(Bytes& b, std::size_t n) {
    static const char* const words[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it",
                                        "as", "was", "with", "be", "by", "on", "not", "archive", "member",
                                        "compression", "window", "Huffman", "table", "distance", "length",
                                        "literal", "stream", "block", "header", "extract"};
    appendWordText(b, n, {words});
}

// Executable-like records, opcodes, zeros and noise.
inline void appendGeneratedBinary(Bytes& b, std::size_t n) {
    std::uint32_t x = 88172645u, counter = 0;
    static const std::uint8_t ops[] = {0x55, 0x48, 0x89, 0xE5, 0x8B, 0x45, 0xFC, 0x83, 0xC0, 0x01, 0xC3};
    while (b.size() < n) {
        nextRandom(x);
        switch (x % 4) {
        case 0:
            for (std::uint32_t w : {counter++, (x >> 8) & 0xFFF, (x >> 20) & 0x7})
                for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
            break;
        case 1:
            for (std::size_t i = 0; i < 3 + (x >> 8) % 8; ++i) b.push_back(ops[(i + (x >> 16)) % std::size(ops)]);
            break;
        case 2:
            b.insert(b.end(), 4 + (x >> 8) % 28, 0);
            break;
        default:
            for (int i = 0; i < 6; ++i) b.push_back(static_cast<std::uint8_t>(x >> (4 * i)));
        }
    }
    b.resize(n);
}

inline Bytes makeTextCorpus() {
    Bytes b;
    for (const fs::path& p : sortedFiles("/usr/include", true)) {
        if (b.size() >= kCorpusBytes) break;
        const Bytes f = readFile(p, std::min(kPerFileBytes, kCorpusBytes - b.size()));
        b.insert(b.end(), f.begin(), f.end());
    }
    appendGeneratedText(b, kCorpusBytes);
    return b;
}

inline Bytes makeBinaryCorpus() {
    Bytes b;
    for (const fs::path& p : sortedFiles("/usr/bin", false)) {
        if (b.size() >= kCorpusBytes) break;
        const Bytes head = readFile(p, 4);
        if (head.size() < 4 || std::memcmp(head.data(), "\x7F" "ELF", 4) != 0) continue;
        const Bytes f = readFile(p, std::min(kPerFileBytes, kCorpusBytes - b.size()));
        b.insert(b.end(), f.begin(), f.end());
    }
    appendGeneratedBinary(b, kCorpusBytes);
    return b;
}

} // namespace varno::bench
