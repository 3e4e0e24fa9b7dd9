// GZIP walker and format unit: files from gzip at several levels, with and without a stored
// name, concatenated members, hand-made headers with every optional field (extra, name,
// comment, header CRC) checked against `gzip -lv`, and the older single-file compressors.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/formats/gzip.hpp"
#include "catalogue_builders.hpp"
#include "catalogue_test_context.hpp"
#include "codecs/crc.hpp"
#include "common/run_program.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scratch_folder.hpp"
#include "platform/datetime.hpp"
#include "vevar_listing.hpp"

namespace varno::testing {
namespace {

using varno::test::ScopedTempDir;
using varno::test::haveTool;
using varno::test::runQuiet;
using varno::test::shellQuote;

// A member of stored deflate blocks around `data`, with the optional fields asked for.
struct GzipParts {
    std::uint8_t flags = 0;
    std::string extra, name, comment;
    std::uint32_t mtime = 1709649020;
};

Bytes gzipMember(const GzipParts& p, const std::string& data) {
    Bytes b{0x1F, 0x8B, 8, p.flags};
    put32(b, p.mtime);
    put8(b, 0);
    put8(b, 3);
    if (p.flags & gzip::flag::kExtra) {
        put16(b, static_cast<unsigned>(p.extra.size()));
        putText(b, p.extra);
    }
    if (p.flags & gzip::flag::kName) {
        putText(b, p.name);
        put8(b, 0);
    }
    if (p.flags & gzip::flag::kComment) {
        putText(b, p.comment);
        put8(b, 0);
    }
    if (p.flags & gzip::flag::kHeaderCrc) put16(b, crc32(b) & 0xFFFF);
    put8(b, 1);  // one final stored block
    put16(b, static_cast<unsigned>(data.size()));
    put16(b, static_cast<unsigned>(~data.size() & 0xFFFF));
    putText(b, data);
    put32(b, crc32(span(data)));
    put32(b, static_cast<std::uint32_t>(data.size()));
    return b;
}

struct GzipPeerLine {
    std::string crc;
    std::int64_t compressed = -1, uncompressed = -1;
    std::string name;
};

// gzip -lv[N]: "method crc month day time compressed uncompressed ratio name".
GzipPeerLine gzipListing(const std::string& file, bool storedName) {
    std::istringstream in(varno::test::runProgram("gzip", {storedName ? "-lvN" : "-lv", file}).out);
    std::string header, line, method, month, day, time, ratio;
    std::getline(in, header);
    std::getline(in, line);
    GzipPeerLine p;
    std::istringstream f(line);
    f >> method >> p.crc >> month >> day >> time >> p.compressed >> p.uncompressed >> ratio >> p.name;
    // -N shows the stored name in the compressed file's folder.
    p.name = p.name.substr(p.name.rfind('/') + 1);
    return p;
}

std::string hex8(std::uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

class GzipFiles : public ::testing::Test {
protected:
    void TearDown() override { std::filesystem::current_path(m_startFolder); }
    std::string write(const std::string& name, const Bytes& bytes) {
        std::ofstream(m_dir.host(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_dir.host(name);
    }
    // Our listing of one file, which must hold exactly one member.
    CatalogueEntry listOne(const std::string& name) {
        const VevarListing l = listThroughVevar(m_dir.component(name));
        EXPECT_EQ(l.kind, atGZip);
        EXPECT_TRUE(l.errors.empty());
        EXPECT_EQ(l.members.size(), 1u);
        return l.members.empty() ? CatalogueEntry{} : l.members[0];
    }
    ScopedTempDir m_dir;
    std::filesystem::path m_startFolder = std::filesystem::current_path();
};

// Levels, names and concatenation as gzip makes them: the CRC and uncompressed size are the
// last trailer's (as gzip -l shows them), the packed size runs from the end of the first
// header to the last trailer.
TEST_F(GzipFiles, AgreesWithGzipList) {
    if (!haveTool("gzip")) GTEST_SKIP() << "gzip is not installed";
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    write("notes.txt", Bytes(text.begin(), text.end()));
    write("other.txt", Bytes(text.begin(), text.begin() + 777));
    const std::string in = shellQuote(m_dir.host("notes.txt"));
    struct Case {
        std::string file, command;
        bool storedName;
        std::string listedName;
        std::int64_t headerBytes;
    };
    const std::vector<Case> cases{
        {"fast.gz", "gzip -1 -c " + in, true, "notes.txt", 10 + 10},
        {"best.gz", "gzip -9 -c " + in, true, "notes.txt", 10 + 10},
        {"plain.txt.gz", "gzip -n -c " + in, false, "plain.txt", 10},
        {"both.gz", "gzip -c " + in + " && gzip -c " + shellQuote(m_dir.host("other.txt")), true, "notes.txt", 10 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = m_dir.host(c.file);
        ASSERT_TRUE(runQuiet("( " + c.command + " ) > " + shellQuote(out)));
        const GzipPeerLine peer = gzipListing(out, c.storedName);
        const CatalogueEntry e = listOne(c.file);
        EXPECT_EQ(e.fileName, c.listedName);
        if (c.storedName) { EXPECT_EQ(e.fileName, peer.name); }
        EXPECT_EQ(hex8(e.fileCrc), peer.crc);
        EXPECT_EQ(e.unpackedSize, peer.uncompressed);
        EXPECT_EQ(e.packedSize, peer.compressed - c.headerBytes - 8);
        EXPECT_EQ(e.methodName, "Deflate");
        EXPECT_FALSE(e.encrypted);
        EXPECT_EQ(e.offset, 0);
    }
}

// Every optional field, in RFC 1952's order; gzip must read the same file the same way.
TEST_F(GzipFiles, ExtraNameCommentAndHeaderCrc) {
    GzipParts p;
    p.flags = gzip::flag::kText | gzip::flag::kExtra | gzip::flag::kName | gzip::flag::kComment | gzip::flag::kHeaderCrc;
    p.extra = std::string("AB\x04\x00wxyz", 8);
    p.name = "inner.dat";
    p.comment = "made by hand";
    const std::string data = "the member's data";
    const Bytes member = gzipMember(p, data);
    const std::string host = write("hand.gz", member);
    if (haveTool("gzip")) {
        EXPECT_TRUE(runQuiet("gzip -t " + shellQuote(host))) << "gzip refuses the hand-made file";
        const GzipPeerLine peer = gzipListing(host, true);
        EXPECT_EQ(peer.name, "inner.dat");
        EXPECT_EQ(peer.crc, hex8(crc32(span(data))));
    }
    const CatalogueEntry e = listOne("hand.gz");
    EXPECT_EQ(e.fileName, "inner.dat");
    EXPECT_EQ(e.comment, "made by hand");
    EXPECT_EQ(e.fileCrc, crc32(span(data)));
    EXPECT_EQ(e.unpackedSize, static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(e.packedSize, static_cast<std::int64_t>(data.size()) + 5);  // one stored block
    const DateTimeParts d = platform::decodeDateTime(e.fileDate);
    const DateTimeParts expected = platform::decodeDateTime(platform::unixTimeToLocalDateTime(1709649020));
    EXPECT_EQ(d.year, expected.year);
    EXPECT_EQ(d.minute, expected.minute);
    EXPECT_EQ(d.second, expected.second);

    // A wrong header CRC is reported and nothing is listed.
    Bytes bad = member;
    bad[12] ^= 0x40;  // inside the extra field, which the CRC covers
    write("bad.gz", bad);
    const VevarListing l = listThroughVevar(m_dir.component("bad.gz"));
    EXPECT_TRUE(l.members.empty());
    EXPECT_EQ(l.errors, std::vector<int>{msg::HeaderCrcError});
}

TEST(GzipFormat, HeadersCutOffAnywhereAreTruncatedNeverRead) {
    GzipParts p;
    p.flags = gzip::flag::kExtra | gzip::flag::kName | gzip::flag::kComment | gzip::flag::kHeaderCrc;
    p.extra = "xx";
    p.name = "n";
    p.comment = "c";
    const Bytes whole = gzipMember(p, "d");
    const std::size_t headerEnd = 10 + 2 + 2 + 2 + 2 + 2;
    for (std::size_t cut = 0; cut < headerEnd; ++cut) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        const gzip::HeaderResult r = gzip::readMemberHeader(formats::memoryReader(part), 0);
        EXPECT_EQ(r.status, gzip::HeaderStatus::Truncated) << cut;
    }
    const gzip::HeaderResult r = gzip::readMemberHeader(formats::memoryReader(whole), 0);
    ASSERT_EQ(r.status, gzip::HeaderStatus::Ok);
    EXPECT_EQ(r.header.headerSize, static_cast<std::int64_t>(headerEnd));
    EXPECT_EQ(r.header.extraLength, 2);

    // A name that never ends stops at the read limit.
    Bytes endless{0x1F, 0x8B, 8, gzip::flag::kName, 0, 0, 0, 0, 0, 3};
    endless.resize(endless.size() + gzip::kMaxNameBytes + 300, 'a');
    EXPECT_EQ(gzip::readMemberHeader(formats::memoryReader(endless), 0).status, gzip::HeaderStatus::Truncated);
}

TEST(GzipFormat, MemberNamesFromFileNames) {
    EXPECT_EQ(gzip::memberNameFromFileName("\\a\\DATA.TAR.GZ"), "DATA.TAR");
    EXPECT_EQ(gzip::memberNameFromFileName("x/notes.txt.gz"), "notes.txt");
    EXPECT_EQ(gzip::memberNameFromFileName("BACKUP.TGZ"), "BACKUP.TAR");
    EXPECT_EQ(gzip::memberNameFromFileName("b.taz"), "b.tar");
    EXPECT_EQ(gzip::memberNameFromFileName("noext"), "noext");
    EXPECT_EQ(gzip::memberNameFromFileName(".hidden"), ".hidden");
    EXPECT_EQ(gzip::textToUtf8("caf\xE9"), "caf\xC3\xA9");  // ISO 8859-1
    EXPECT_EQ(gzip::textToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
}

// pack, compress, SCO LZH and freeze files: the member is named after the file.
TEST_F(GzipFiles, OlderSingleFileCompressors) {
    struct Case {
        std::string fixture, name, method;
        std::int64_t unpacked;  // -1: the file size
    };
    const std::vector<Case> cases{
        {"compress/test_C1_pack.z", "test_C1_pack", "Packed", 152089},
        {"compress/test_C1_sco.Z", "test_C1_sco", "Lzh", -1},
        {"compress/test_C1_old.F", "test_C1_old", "Unknown", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const Bytes bytes = varno::test::readWholeFile(std::string(VARNO_SHARED_FIXTURES_DIR) + "/" + c.fixture);
        ASSERT_FALSE(bytes.empty());
        const std::string leaf = c.fixture.substr(c.fixture.find('/') + 1);
        write(leaf, bytes);
        const CatalogueEntry e = listOne(leaf);
        EXPECT_EQ(e.fileName, c.name);
        EXPECT_EQ(e.methodName, c.method);
        EXPECT_EQ(e.packedSize, static_cast<std::int64_t>(bytes.size()));
        EXPECT_EQ(e.unpackedSize, c.unpacked < 0 ? static_cast<std::int64_t>(bytes.size()) : c.unpacked);
        EXPECT_EQ(e.fileCrc, 0u);
    }
    if (haveTool("compress")) {
        write("plain", Bytes(5000, 'q'));
        ASSERT_TRUE(runQuiet("compress -c " + shellQuote(m_dir.host("plain")) + " > " + shellQuote(m_dir.host("plain.Z"))));
        const CatalogueEntry e = listOne("plain.Z");
        EXPECT_EQ(e.fileName, "plain");
        EXPECT_EQ(e.methodName, "Compress");
        EXPECT_EQ(e.methodCode, 1);
    }
}

} // namespace
} // namespace varno::testing
