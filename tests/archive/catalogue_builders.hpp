/*
 * Writes little-endian archive images of ARJ, LHA, ARC, ZOO, ZIP, TAR and HA for the catalogue
 * tests, each member header followed by filler bytes of its stated packed size so walkers can step
 * over it. Every writer appends to a Bytes buffer passed in and keeps no state of its own;
 * per-format archive functions string members together and add the end marker. Headers whose size
 * or checksum covers later bytes are built in a separate buffer first and patched once complete.
 * ZIP records are laid out by the zip format's own append functions, so only their field values
 * are chosen here.
 */
#pragma once
// Small writers of archive headers for the catalogue tests: just enough of each format to
// build the cases peers cannot make (hostile chains, odd header sizes, exact bytes).

#include <cstdint>
#include <cstdio>
#include <span>

#include "codecs/crc.hpp"
#include "archive/formats/zip.hpp"
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varno::testing {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the low 8 bits of v.
inline void put8(Bytes& b, unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
// Low byte first, so 0xEA60 becomes 0x60 then 0xEA.
inline void put16(Bytes& b, unsigned v) {
    put8(b, v & 0xFF);
    put8(b, (v >> 8) & 0xFF);
}
// Lower 16 bits first, giving a little-endian 32-bit value.
inline void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline void putText(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
// Overwrites four bytes in place, little-endian; at + 4 must not exceed b.size().
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 2024-03-05 14:30:20 as a DOS stamp (time low, date high).
inline constexpr std::uint32_t kStamp = (((2024 - 1980) << 9 | 3 << 5 | 5) << 16) | (14 << 11 | 30 << 5 | 10);

// ---- ARJ ------------------------------------------------------------------------------
struct ArjMember {
    ArjMember(std::string n = {}, std::string c = {}, std::uint32_t p = 0, std::uint32_t o = 0,
              std::uint32_t check = 0)
        : name(std::move(n)), comment(std::move(c)), packed(p), original(o), crc(check) {}
    std::string name;
    std::string comment;
    // packed also sets how many filler bytes arjArchive writes after the header.
    std::uint32_t packed = 0, original = 0, crc = 0;
    int method = 1, fileType = 0, flags = 0;
    // The fixed fields total exactly 30 bytes; larger values pad with 0xAA so the name starts at
    // this offset, as it does for 34 and 46.
    int firstHeaderSize = 30;
    int hostOs = 0;
    Bytes extendedHeader;  // one extended header's data, when not empty
    // When set, the stored CRC is XORed with a constant so it cannot match the basic header.
    bool badHeaderCrc = false;  // store a CRC that does not match the basic header
};

// Emits the id, the 16-bit basic header size, the basic header, its CRC-32, an optional single
// extended header with a zero CRC, and a zero extended size ending the chain; for name "A.ARJ"
// with no comment and 30 fixed bytes the basic size is 37.
inline void putArjHeader(Bytes& b, const ArjMember& m) {
    Bytes basic;
    put8(basic, m.firstHeaderSize);
    put8(basic, 11);  // archiver version
    put8(basic, 1);   // needed
    put8(basic, m.hostOs);
    put8(basic, m.flags);
    put8(basic, m.method);
    put8(basic, m.fileType);
    put8(basic, 0);
    put32(basic, kStamp);
    put32(basic, m.packed);
    put32(basic, m.original);
    put32(basic, m.crc);
    put16(basic, 0);       // file pattern position
    put16(basic, 0x20);    // access mode
    put16(basic, 0);       // host data
    while (basic.size() < static_cast<std::size_t>(m.firstHeaderSize)) put8(basic, 0xAA);
    putText(basic, m.name);
    put8(basic, 0);
    putText(basic, m.comment);
    put8(basic, 0);
    put16(b, 0xEA60);
    put16(b, static_cast<unsigned>(basic.size()));
    b.insert(b.end(), basic.begin(), basic.end());
    put32(b, crc32(basic) ^ (m.badHeaderCrc ? 0x12345678u : 0u));
    if (!m.extendedHeader.empty()) {
        put16(b, static_cast<unsigned>(m.extendedHeader.size()));
        b.insert(b.end(), m.extendedHeader.begin(), m.extendedHeader.end());
        put32(b, 0);
    }
    put16(b, 0);
}

// A main header, the members each followed by `packed` filler bytes, and the end marker.
inline Bytes arjArchive(const std::vector<ArjMember>& members, std::string comment = {},
                        int mainFirstHeaderSize = 30) {
    // The main header is written through the same member layout, marked by file type 2, with the
    // archive comment as its comment.
    Bytes b;
    ArjMember main;
    main.name = "A.ARJ";
    main.comment = std::move(comment);
    main.fileType = 2;
    main.firstHeaderSize = mainFirstHeaderSize;
    putArjHeader(b, main);
    for (const ArjMember& m : members) {
        putArjHeader(b, m);
        b.insert(b.end(), m.packed, 0x55);
    }
    // An id followed by a zero basic header size is the end marker.
    put16(b, 0xEA60);
    put16(b, 0);
    return b;
}

// ---- LHA ------------------------------------------------------------------------------
struct LhaExtended {
    int type;
    std::string data;
};

// Each extended header is a type byte, its data and a 2-byte size of the next header; with data
// "ab" then "xyz", the first is 5 bytes and its trailing field is patched to 6, the last to 0.
inline Bytes lhaExtendedChain(const std::vector<LhaExtended>& ext) {
    Bytes b;
    for (const LhaExtended& x : ext) {
        put8(b, x.type);
        putText(b, x.data);
        put16(b, 0);  // patched below
    }
    // Each header's last two bytes give the size of the one after it.
    std::size_t at = 0;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const std::size_t size = 3 + ext[i].data.size();
        at += size;
        // The chain's first size is not written here; the member header that precedes the chain
        // carries it.
        const unsigned next = i + 1 < ext.size() ? static_cast<unsigned>(3 + ext[i + 1].data.size()) : 0;
        b[at - 2] = static_cast<std::uint8_t>(next & 0xFF);
        b[at - 1] = static_cast<std::uint8_t>(next >> 8);
    }
    return b;
}

// Level 0 or 1 member with its data (packed bytes of filler).
inline void putLhaMember01(Bytes& b, int level, const std::string& name, std::uint32_t packed,
                           std::uint32_t original, const std::string& method = "-lh5-",
                           const std::vector<LhaExtended>& ext = {}) {
    // A level 0 header with name "A" is 25 bytes, so its size byte is 23; level 1 adds the byte
    // 'M' and the first extended size, giving 28 and 26.
    const Bytes chain = lhaExtendedChain(ext);
    Bytes h;
    put8(h, 0);  // size, patched
    put8(h, 0);  // checksum, set below
    putText(h, method);
    // At level 1 the packed size includes the extended chain that follows the header.
    put32(h, packed + (level == 1 ? static_cast<std::uint32_t>(chain.size()) : 0));
    put32(h, original);
    put32(h, kStamp);
    put8(h, 0x20);
    put8(h, level);
    put8(h, static_cast<unsigned>(name.size()));
    putText(h, name);
    put16(h, 0xBEEF);  // CRC-16 of the data
    if (level == 1) {
        put8(h, 'M');
        put16(h, ext.empty() ? 0 : static_cast<unsigned>(3 + ext[0].data.size()));
    }
    // The size byte excludes the size and checksum bytes, and the checksum is the low byte of the
    // sum of every later header byte, so both are set only after the header is complete.
    h[0] = static_cast<std::uint8_t>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += h[i];
    h[1] = static_cast<std::uint8_t>(sum);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), chain.begin(), chain.end());
    b.insert(b.end(), packed, 0x33);
}

// Level 2 has no name field and a 26-byte fixed part; its 16-bit size covers the whole header
// including the extended chain, and the time is written as given rather than kStamp.
inline void putLhaMember2(Bytes& b, const std::vector<LhaExtended>& ext, std::uint32_t packed,
                          std::uint32_t original, std::uint32_t unixTime, const std::string& method = "-lh5-") {
    const Bytes chain = lhaExtendedChain(ext);
    Bytes h;
    put16(h, 0);  // total size, patched
    putText(h, method);
    put32(h, packed);
    put32(h, original);
    put32(h, unixTime);
    put8(h, 0x20);
    put8(h, 2);
    put16(h, 0xCAFE);
    put8(h, 'U');
    put16(h, ext.empty() ? 0 : static_cast<unsigned>(3 + ext[0].data.size()));
    h.insert(h.end(), chain.begin(), chain.end());
    // With no extended headers the total size is 26.
    h[0] = static_cast<std::uint8_t>(h.size() & 0xFF);
    h[1] = static_cast<std::uint8_t>(h.size() >> 8);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), packed, 0x33);
}

// ---- ARC ------------------------------------------------------------------------------
inline void putArcMember(Bytes& b, int method, const std::string& name, std::uint32_t packed,
                         std::uint32_t original, bool withData = true) {
    // Marker 0x1A, method, a 13-byte name field of at most 12 characters plus zero fill, packed
    // size, date, time, CRC 0x1234, then the original size except under method 1: 29 bytes, or 25
    // for method 1.
    put8(b, 0x1A);
    put8(b, method);
    std::string n = name.substr(0, 12);
    putText(b, n);
    for (std::size_t i = n.size(); i < 13; ++i) put8(b, 0);
    put32(b, packed);
    put16(b, kStamp >> 16);     // date first
    put16(b, kStamp & 0xFFFF);  // then time
    put16(b, 0x1234);
    if (method != 1) put32(b, original);
    // withData false keeps the stated size but writes no data, as folder entries need when their
    // size spans the members inside.
    if (withData) b.insert(b.end(), packed, 0x44);
}
inline void putArcEnd(Bytes& b) {
    put8(b, 0x1A);
    put8(b, 0);
}
// Method 31 is the marker that closes the current folder.
inline void putArcFolderEnd(Bytes& b) {
    put8(b, 0x1A);
    put8(b, 31);
}

// ---- ZOO ------------------------------------------------------------------------------
inline constexpr std::uint32_t kZooTag = 0xFDC4A7DC;

// The text field is padded to 20 bytes, followed by the tag, the first entry offset and its
// negation as a check, version bytes and an empty comment, 41 bytes in all padded to 42.
inline Bytes zooHeader(std::uint32_t firstEntry) {
    Bytes b;
    std::string text = "ZOO 2.10 Archive.\x1A";
    text.resize(20, '\0');
    putText(b, text);
    put32(b, kZooTag);
    put32(b, firstEntry);
    // For a first entry at 42 this stores 0xFFFFFFD6.
    put32(b, static_cast<std::uint32_t>(-static_cast<std::int32_t>(firstEntry)));
    put8(b, 2);
    put8(b, 0);
    put8(b, 1);
    put32(b, 0);  // archive comment
    put16(b, 0);
    while (b.size() < 42) put8(b, 0);
    return b;
}

struct ZooEntry {
    ZooEntry(std::string s = {}, std::string l = {}, std::string f = {}, std::int32_t n = 0,
             std::uint32_t p = 0, std::uint32_t o = 0, int m = 1)
        : shortName(std::move(s)), longName(std::move(l)), folder(std::move(f)), next(n), packed(p),
          original(o), method(m) {}
    std::string shortName, longName, folder;
    // Offset of the following entry, written unchanged so tests can build loops or bad links.
    std::int32_t next = 0;
    std::uint32_t packed = 0, original = 0;
    int method = 1;
    bool deleted = false;
};

// The entry at b.size(); returns its offset. next is written as given.
inline std::size_t putZooEntry(Bytes& b, const ZooEntry& e) {
    // Writes the fixed fields, a 13-byte zero-padded short name, a variable-part size of 2 plus
    // the long name and folder lengths, the two length bytes and both strings; the data offset is
    // always 0.
    const std::size_t at = b.size();
    put32(b, kZooTag);
    put8(b, 2);
    put8(b, e.method);
    put32(b, static_cast<std::uint32_t>(e.next));
    put32(b, 0);                 // data offset
    put16(b, kStamp >> 16);      // date
    put16(b, kStamp & 0xFFFF);   // time
    put16(b, 0x4321);
    put32(b, e.original);
    put32(b, e.packed);
    put8(b, 2);
    put8(b, 1);
    put8(b, e.deleted ? 1 : 0);
    put8(b, 0);
    put32(b, 0);  // comment
    put16(b, 0);
    std::string n = e.shortName;
    n.resize(13, '\0');
    putText(b, n);
    put16(b, static_cast<unsigned>(2 + e.longName.size() + e.folder.size()));
    put8(b, 0);
    put16(b, 0);
    put8(b, static_cast<unsigned>(e.longName.size()));
    put8(b, static_cast<unsigned>(e.folder.size()));
    putText(b, e.longName);
    putText(b, e.folder);
    return at;
}

// ---- ZIP ------------------------------------------------------------------------------
inline std::span<const std::uint8_t> span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct ZipMember {
    ZipMember(std::string n = {}, std::string c = {}) : name(std::move(n)), comment(std::move(c)) {}
    std::string name;
    std::string comment;
    std::uint16_t flags = 0;
    // Method 8 with 3 packed and 7 original bytes unless a test changes them.
    std::uint16_t method = 8;
    std::uint32_t externalAttr = 0x20;
    std::uint32_t packed = 3, original = 7, crc = 0x11223344;
    Bytes extra;
};

// Local headers (each with `packed` bytes of data), the directory and the end record.
inline Bytes zipArchive(const std::vector<ZipMember>& members, std::string comment = {}, Bytes stub = {},
                 bool offsetsCountStub = true) {
    // The stub is copied in front; with offsetsCountStub false every stored offset is reduced by
    // the stub size, so after a 100-byte stub the first local header is recorded at 0 instead of
    // 100.
    Bytes b = stub;
    const std::uint32_t base = offsetsCountStub ? 0 : static_cast<std::uint32_t>(stub.size());
    std::vector<std::uint32_t> offsets;
    for (const ZipMember& m : members) {
        offsets.push_back(static_cast<std::uint32_t>(b.size()) - base);
        ZipLocalHeader h;
        h.flags = m.flags;
        h.method = m.method;
        h.dosStamp = kStamp;
        h.crc32 = m.crc;
        h.compressedSize = m.packed;
        h.uncompressedSize = m.original;
        appendLocalRecord(b, h, span(m.name));
        // Filler data of the stated packed size sits between each local header and the next.
        b.insert(b.end(), m.packed, 0x77);
    }
    const std::uint32_t directory = static_cast<std::uint32_t>(b.size()) - base;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        ZipCentralHeader c;
        c.versionMadeBy = 0x031E;
        c.flags = m.flags;
        c.method = m.method;
        c.dosStamp = kStamp;
        c.crc32 = m.crc;
        c.compressedSize = m.packed;
        c.uncompressedSize = m.original;
        c.internalAttributes = 1;
        c.externalAttributes = m.externalAttr;
        c.localHeaderOffset = offsets[i];
        appendCentralRecord(b, c, span(m.name), m.extra, span(m.comment));
    }
    ZipEndRecord e;
    e.entriesOnDisk = e.totalEntries = static_cast<std::uint16_t>(members.size());
    // The directory size is every byte written since the directory began, measured on the same
    // base as the offsets.
    e.centralDirectorySize = static_cast<std::uint32_t>(b.size()) - base - directory;
    e.centralDirectoryOffset = directory;
    appendEndRecord(b, e, span(comment));
    return b;
}

// ---- TAR ------------------------------------------------------------------------------
struct TarBlock {
    // mtime: octal 14573166734 is 1709649372, 2024-03-05 14:36:12 UTC; magic "ustar" (POSIX,
    // version 00) or "gnu".
    TarBlock(std::string n, std::int64_t s = 0, char t = '0', std::string m = "14573166734",
             std::string g = "ustar", std::string p = {}, bool b256 = false)
        : name(std::move(n)), size(s), type(t), mtime(std::move(m)), magic(std::move(g)), prefix(std::move(p)),
          base256Size(b256) {}
    std::string name;
    std::int64_t size;
    char type;
    std::string mtime;
    std::string magic;
    std::string prefix;
    bool base256Size;
    std::string linkName;  // link target of types 1 and 2
};

// Builds one 512-byte block: name cut to 100 bytes, fixed octal mode, uid and gid, size in 11
// octal digits or, with base256Size, a 0x80 lead byte and the value big-endian ending at byte 135.
inline Bytes tarHeader(const TarBlock& t) {
    Bytes b(512, 0);
    auto put = [&b](std::size_t at, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
    };
    put(0, t.name.substr(0, 100));
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    if (t.base256Size) {
        b[124] = 0x80;
        for (int i = 0; i < 8; ++i) b[135 - i] = static_cast<std::uint8_t>(t.size >> (8 * i));
    } else {
        char size[13];
        std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(t.size));
        put(124, size);
    }
    put(136, t.mtime);
    b[156] = static_cast<std::uint8_t>(t.type);
    put(157, t.linkName.substr(0, 100));
    // "gnu" writes "ustar" and two spaces with no version or prefix; anything else writes "ustar",
    // version "00" and the prefix at 345.
    if (t.magic == "gnu") {
        put(257, "ustar  ");
    } else {
        put(257, "ustar");
        put(263, "00");
        put(345, t.prefix);
    }
    // The checksum field counts as spaces while all 512 bytes are summed, then holds six octal
    // digits; bytes 154 and 155 stay spaces.
    put(148, "        ");
    unsigned sum = 0;
    for (std::uint8_t c : b) sum += c;
    char check[8];
    std::snprintf(check, sizeof check, "%06o", sum);
    put(148, check);
    b[155] = ' ';
    return b;
}

// A header, its data padded to whole blocks.
inline void putTarMember(Bytes& b, const TarBlock& t, const std::string& data = {}) {
    // Pads to whole blocks, so 700 data bytes end at 512 + 1024 = 1536.
    const Bytes h = tarHeader(t);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), data.begin(), data.end());
    b.resize((b.size() + 511) / 512 * 512, 0);
}

// Two zero blocks end the archive.
inline void putTarEnd(Bytes& b) { b.insert(b.end(), 1024, 0); }

// The length prefix counts its own digits, so the loop grows it until it agrees with itself: key
// "path" and value "a" give body " path=a\n" of 8 bytes and "9 path=a\n", while a 98-byte body
// moves from 99 to 100 to 101.
inline std::string paxRecord(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
}

// ---- HA -------------------------------------------------------------------------------
struct HaMember {
    // Packed, original, CRC and time are each written as 32 bits, in that order.
    int type;  // version << 4 | method
    std::string path, name;
    std::uint32_t packed, original, crc, mtime;
    Bytes machine;  // the machine-specific block without its length byte
};

// The count is members.size() unless given, so a test can claim more or fewer members than are
// written; each member is its header, zero-terminated path and name, the machine block with its
// length byte, then packed filler bytes.
inline Bytes haArchive(const std::vector<HaMember>& members, int count = -1) {
    Bytes b{'H', 'A'};
    put16(b, static_cast<unsigned>(count < 0 ? members.size() : count));
    for (const HaMember& m : members) {
        put8(b, m.type);
        put32(b, m.packed);
        put32(b, m.original);
        put32(b, m.crc);
        put32(b, m.mtime);
        putText(b, m.path);
        put8(b, 0);
        putText(b, m.name);
        put8(b, 0);
        put8(b, static_cast<unsigned>(m.machine.size()));
        b.insert(b.end(), m.machine.begin(), m.machine.end());
        b.insert(b.end(), m.packed, 0x61);
    }
    return b;
}

} // namespace varno::testing
