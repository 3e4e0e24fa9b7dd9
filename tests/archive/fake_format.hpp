/*
 * Builds fake-format archives in memory or on the host, and gives the two component templates one
 * concrete subclass each so tests can drive their hooks without a real format. appendFakeMember
 * and buildFake lay bytes out little-endian through putU16 and putU32, and getU16 and getU32 read
 * them back the same way. FakeUnArc keeps its place in m_next, which locateFirstHeader sets past
 * the magic and each readNextHeader moves past the member's data, so headers must be read in order
 * from the first. FakeWriter walks an existing archive through WalkPosition, where 0 means the
 * walk is over, and keeps each member's header offset and name length in WalkEntry so that
 * copyOldMember can copy the whole stored member unchanged. Public fields on both classes let a
 * test switch failures on and inspect what a run did.
 */
#pragma once
// A tiny archive format for testing the component templates without any real format:
//
//   "FAKE", then per member: u16 name length (0 ends the archive), name, u32 stamp,
//   u32 CRC-32 of the plain data, u32 size, u8 flags, u32 DOS attributes, data.
//   flags: 1 encrypted (data XOR 0x5A, password checked against FakeUnArc::secret),
//          2 folder entry, 4 volume label, 8 damaged (the decoder fails half-way).
//
// FakeUnArc extracts it through TUnBase's hooks; FakeWriter writes it through TCompBase's.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "codecs/crc.hpp"

namespace varno::test {

// Flag bits can be combined: a member with flags 9 (kFakeEncrypted | kFakeDamaged) is decrypted
// and then fails half-way.
inline constexpr std::uint8_t kFakeEncrypted = 1, kFakeFolder = 2, kFakeLabel = 4, kFakeDamaged = 8;
inline constexpr std::uint8_t kFakeKey = 0x5A;
// 2020-06-15 12:30:00
inline constexpr std::uint32_t kFakeStamp = ((40u << 9 | 6u << 5 | 15u) << 16) | (12u << 11 | 30u << 5);

// A member as a test describes it; appendFakeMember turns it into bytes, computing the CRC and
// applying the key itself.
struct FakeMember {
    std::string name;
    std::string data;
    std::uint8_t flags = 0;
    std::uint32_t attributes = 0x20;
    std::uint32_t stamp = kFakeStamp;
    // Flips the lowest bit of the stored CRC, so the stored value no longer matches the plain
    // data.
    bool badCrc = false;
};

// Writes the low 16 bits of v, low byte first; higher bits are dropped.
inline void putU16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
inline void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}
inline std::uint32_t getU16(const std::uint8_t* p) { return p[0] | static_cast<std::uint32_t>(p[1]) << 8; }
inline std::uint32_t getU32(const std::uint8_t* p) { return getU16(p) | getU16(p + 2) << 16; }

// The CRC is taken over the string's bytes as they are, which is the plain data before any key is
// applied.
inline std::uint32_t crcOf(const std::string& data) {
    return crc32(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

inline void appendFakeMember(std::vector<std::uint8_t>& out, const FakeMember& m) {
    putU16(out, static_cast<std::uint32_t>(m.name.size()));
    out.insert(out.end(), m.name.begin(), m.name.end());
    putU32(out, m.stamp);
    // The CRC of the plain data is stored even for encrypted members, so a checker has to undo the
    // key before comparing.
    putU32(out, crcOf(m.data) ^ (m.badCrc ? 1u : 0u));
    putU32(out, static_cast<std::uint32_t>(m.data.size()));
    out.push_back(m.flags);
    putU32(out, m.attributes);
    // Each data byte is XORed with the key only when the encrypted bit is set; otherwise it is
    // XORed with 0 and kept as is.
    for (char c : m.data)
        out.push_back(static_cast<std::uint8_t>(c) ^ ((m.flags & kFakeEncrypted) ? kFakeKey : 0));
}

// The magic, then the members in the given order, then a zero name length as the end marker; an
// empty list gives the 6 bytes "FAKE", 0, 0.
inline std::vector<std::uint8_t> buildFake(const std::vector<FakeMember>& members) {
    std::vector<std::uint8_t> out{'F', 'A', 'K', 'E'};
    for (const FakeMember& m : members) appendFakeMember(out, m);
    putU16(out, 0);
    return out;
}

inline void writeHostFile(const std::string& hostPath, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void writeHostFile(const std::string& hostPath, const std::string& text) {
    writeHostFile(hostPath, std::vector<std::uint8_t>(text.begin(), text.end()));
}
// Reads the whole file in binary; a file that cannot be opened yields an empty string.
inline std::string readHostFile(const std::string& hostPath) {
    std::ifstream f(hostPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Fixed part of a member header after the name.
inline constexpr std::size_t kFakeFixed = 4 + 4 + 4 + 1 + 4;

// Extraction hooks for the fake format: a walk starts at locateFirstHeader, readNextHeader fills
// one MemberHeader at a time, and decodeMember writes that member's data out.
class FakeUnArc : public TUnBase {
public:
    std::string secret = "open sesame";
    // Records, in call order, where each password passed to checkPassword came from.
    std::vector<PasswordSource> passwordSources;
    bool servesAnything = false;
    int headersRead = 0;  // members the last runs read, to tell how far a walk went

    ExtractRules& rules() { return m_rules; }
    const std::string& currentPassword() const { return m_currentPassword; }

protected:
    // With servesAnything false, only atUnknown is accepted.
    bool servesKind(TArcType kind) const override { return servesAnything || kind == atUnknown; }

    // Reading starts at offset 0 whatever was read before; a missing or different magic raises
    // UnknownFileType.
    void locateFirstHeader() override {
        std::uint8_t magic[4] = {};
        io().archive().seek(0);
        if (io().archive().readFully(magic) != 4 || std::string(magic, magic + 4) != "FAKE")
            RaiseError(*this, m_archiveFile, msg::UnknownFileType);
        // The first header lies right after the 4-byte magic.
        m_next = 4;
    }

    // Returns false both at the zero end marker and when the length field cannot be read; only a
    // name or fixed part cut short is reported as a bad header.
    bool readNextHeader(MemberHeader& h) override {
        BufferedFile& f = io().archive();
        f.seek(m_next);
        std::uint8_t len[2];
        if (f.readFully(len) != 2) return false;
        const std::uint32_t n = getU16(len);
        if (n == 0) return false;
        std::string name(n, '\0');
        std::uint8_t fixed[kFakeFixed];
        if (f.readFully(std::span(reinterpret_cast<std::uint8_t*>(name.data()), n)) != n ||
            f.readFully(fixed) != kFakeFixed) {
            ReportError(*this, m_archiveFile, "0", msg::BadFileHeader);
            return false;
        }
        ++headersRead;
        h.storedName = name;
        h.stamp = getU32(fixed);
        h.storedCrc = getU32(fixed + 4);
        // Data are stored unpacked, so packed and unpacked sizes are the same value.
        h.packedSize = h.unpackedSize = getU32(fixed + 8);
        const std::uint8_t flags = fixed[12];
        h.attributes = getU32(fixed + 13);
        h.encrypted = flags & kFakeEncrypted;
        h.isFolder = flags & kFakeFolder;
        h.isVolumeLabel = flags & kFakeLabel;
        // 9 is the method decodeMember treats as damaged; every other member gets method 0.
        h.method = (flags & kFakeDamaged) ? 9 : 0;
        h.dataOffset = static_cast<std::int64_t>(f.tell());
        // The next header follows the data directly, e.g. a name of 5 bytes at offset 4 with 3
        // data bytes puts it at 4 + 2 + 5 + 17 + 3 = 31.
        m_next = f.tell() + h.packedSize;
        return true;
    }

    // Plain members that are not damaged go to the base class's decoding; only encrypted or
    // damaged ones are handled here.
    void decodeMember(const MemberHeader& h) override {
        if (!h.encrypted && h.method == 0) {
            TUnBase::decodeMember(h);
            return;
        }
        ByteSource& in = io().memberInput(h.packedSize);
        ByteSink& out = io().memberOutput(memberCrcKind());
        // The buffer is cut down to what the read returned, so a member whose data run past the
        // end of the archive decodes only the bytes present.
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(h.packedSize));
        const std::size_t got = in.read(buf);
        buf.resize(got);
        if (h.encrypted)
            for (auto& b : buf) b ^= kFakeKey;
        if (h.method == 9) {
            // A damaged stream: half of the data comes out, then the decoder gives up.
            out.write(std::span(buf.data(), buf.size() / 2));
            // With 10 data bytes, 5 are written before BadBlock is thrown; with 1 byte, none are.
            throw E_RAISE(msg::BadBlock);
        }
        if (!out.write(buf)) throw E_RAISE(msg::WriteError);
    }

    // Every attempt is logged before the comparison, so a test sees wrong passwords as well as the
    // right one.
    bool checkPassword(const MemberHeader&, const std::string& password, PasswordSource from) override {
        passwordSources.push_back(from);
        return password == secret;
    }

private:
    // Offset of the next member header; 4 is just past the magic.
    std::uint64_t m_next = 4;
};

// Writing hooks for the fake format: the walk reads existing members into WalkEntry, and an update
// writes the magic, new or copied members, and the end marker.
class FakeWriter : public TCompBase {
public:
    bool failCopy = false;
    std::string unreadable;  // a file of this name cannot be written as a member
    std::vector<std::string> fieldsFilled;

    // Store is the only method this writer allows, and it is also made the current one.
    void Loaded() override {
        TCompBase::Loaded();
        SetAllowedMethods({mtStore});
        SetCompressMethod(mtStore);
    }

protected:
    // Returns false without touching WalkPosition when the magic is wrong; otherwise the walk
    // begins just after the magic.
    bool ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) override {
        std::uint8_t magic[4] = {};
        stream.seek(0);
        if (stream.readFully(magic) != 4 || std::string(magic, magic + 4) != "FAKE") return false;
        m_firstMemberOffset = 4;
        WalkPosition = 4;
        return ReadNextHeader(name, stream, central);
    }

    // WalkPosition 0 means the walk has ended; it is set to 0 at the end marker or when a header
    // is cut short, so later calls return false at once.
    bool ReadNextHeader(std::string& name, BufferedFile& stream, bool) override {
        if (WalkPosition == 0) return false;
        stream.seek(static_cast<std::uint64_t>(WalkPosition));
        std::uint8_t len[2];
        if (stream.readFully(len) != 2 || getU16(len) == 0) {
            WalkPosition = 0;
            return false;
        }
        const std::uint32_t n = getU16(len);
        name.assign(n, '\0');
        std::uint8_t fixed[kFakeFixed];
        if (stream.readFully(std::span(reinterpret_cast<std::uint8_t*>(name.data()), n)) != n ||
            stream.readFully(fixed) != kFakeFixed) {
            WalkPosition = 0;
            return false;
        }
        // Reset first, so no field of the previous member survives into this one.
        WalkEntry = TCompObject{};
        WalkEntry.stamp = getU32(fixed);
        WalkEntry.crc = getU32(fixed + 4);
        WalkEntry.packedSize = WalkEntry.unpackedSize = getU32(fixed + 8);
        WalkEntry.flags = fixed[12];
        WalkEntry.externalAttr = getU32(fixed + 13);
        // The name length is kept here, since copyOldMember needs it to know how long the stored
        // header is.
        WalkEntry.extraLength = static_cast<std::int16_t>(n);
        // The offset of the length field, i.e. where the whole stored member starts.
        WalkEntry.localHeaderOffset = WalkPosition;
        WalkPosition = static_cast<std::int64_t>(stream.tell()) + WalkEntry.packedSize;
        return true;
    }

    // Copies the fields of the last walked member and records each name it is called with.
    void FillEntryFields(const std::string& name) override {
        FileName = name;
        PackedSize = WalkEntry.packedSize;
        UnpackedSize = WalkEntry.unpackedSize;
        FileCRC = WalkEntry.crc;
        fieldsFilled.push_back(name);
    }

    bool beginArchive(WriterRun& run) override {
        const std::uint8_t magic[4] = {'F', 'A', 'K', 'E'};
        return run.output->write(magic);
    }

    // Returns false for the file named in unreadable; a failed write of the member bytes raises
    // WriteError instead.
    bool writeMember(const FoundFile& file, WriterRun& run) override {
        if (fileNamePart(file.path) == unreadable) return false;
        FakeMember m;
        // The stored name comes from FileName, not from the file's path.
        m.name = FileName;
        m.data = readHostFile(platform::toHostPath(file.path));
        m.stamp = file.dosStamp;
        m.attributes = file.attributes;
        std::vector<std::uint8_t> bytes;
        appendFakeMember(bytes, m);
        if (!run.work->write(bytes)) RaiseError(*this, m_archiveFile, msg::WriteError);
        return true;
    }

    // Copies a stored member byte for byte: the length field, the name, the fixed part and the
    // data, e.g. 2 + 5 + 17 + 3 = 27 bytes for a 5-byte name with 3 data bytes.
    bool copyOldMember(const std::string&, const TCompObject& o, WriterRun& run) override {
        if (failCopy) return false;
        const std::uint64_t length = 2 + static_cast<std::uint64_t>(o.extraLength) + kFakeFixed + o.packedSize;
        return copyRange(*run.archive, static_cast<std::uint64_t>(o.localHeaderOffset), length, *run.output);
    }

    // A zero name length closes the archive, matching what readers stop on.
    bool finishArchive(WriterRun& run) override {
        const std::uint8_t end[2] = {0, 0};
        return run.output->write(end);
    }
};

} // namespace varno::test
