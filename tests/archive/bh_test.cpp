// The BH format: archives TDuvuDave writes are listed by the catalogue walker and give
// back every file through TUnBH, for every method, password and stub combination; an
// encrypted run never leaves a member in clear; damaged, cut and wrongly unlocked
// archives fail with errors and without crashes; a refused delete leaves the archive as
// it was.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/compress/bh.hpp"
#include "archive/extract/unbh.hpp"
#include "archive/formats/bh.hpp"
#include "archive/formats/lha.hpp"
#include "archive/framework/detection.hpp"
#include "archive/framework/messages.hpp"
#include "catalogue_test_context.hpp"
#include "codecs/crc.hpp"
#include "codecs/lzh_static.hpp"
#include "common/refused_password.hpp"
#include "common/run_program.hpp"
#include "common/scratch_folder.hpp"
#include "platform/files.hpp"
#include "writer_test_support.hpp"

namespace varno {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::noise;
using test::readWholeFile;
using test::text;
using test::writeFile;

// An executable image of `size` bytes whose MZ header says where it ends.
// Size 0 gives no stub at all.
Bytes mzStub(std::size_t size) {
    // The image stays zero apart from the signature and the two page counts. A size below 6 leaves
    // no room for those fields and comes back all zeros; size 0 comes back empty.
    Bytes stub(size, 0);
    if (size < 6) return stub;
    stub[0] = 'M';
    stub[1] = 'Z';
    // Size 1000 gives lastPage 488 and pages 2. The round-trip sizes 2048 and 1536 are whole
    // pages, so lastPage is 512 and pages are 4 and 3. Both counts are stored little-endian in
    // bytes 2 to 5.
    const std::size_t lastPage = size % 512 == 0 ? 512 : size % 512;
    const std::size_t pages = (size + 511) / 512;
    stub[2] = static_cast<std::uint8_t>(lastPage);
    stub[3] = static_cast<std::uint8_t>(lastPage >> 8);
    stub[4] = static_cast<std::uint8_t>(pages);
    stub[5] = static_cast<std::uint8_t>(pages >> 8);
    return stub;
}

// A function-local static, so the map is built once and every test and parameter case compares
// against the same bytes. The entries cover a compressible file, one that stays stored, an empty
// file and a one-byte file.
const std::map<std::string, Bytes>& sampleFiles() {
    static const std::map<std::string, Bytes> files = {
        {"text.txt", text(70000, 1)},
        {"noise.bin", noise(9000, 2)},   // does not shrink
        {"empty.dat", {}},
        {"one.txt", {'x'}},
    };
    return files;
}

// What one extraction reported: every OnError code in order, and for each output file name whether
// OnEnd said its CRC passed. A later OnEnd for the same name overwrites the earlier entry.
struct RunLog {
    std::vector<int> errors;
    std::map<std::string, bool> ends;  // name -> CRC_PASS
};

class BhTest : public ::testing::Test {
protected:
    // TearDown puts this saved working directory back, so a change made during one test does not
    // reach the next. Each test starts with the sample files under src/ and an arc/ folder for the
    // archive.
    void SetUp() override {
        m_savedCwd = fs::current_path();
        ASSERT_TRUE(tmp.ok());
        for (const auto& [name, bytes] : sampleFiles()) writeFile(tmp.file("src/" + name), bytes);
        fs::create_directories(tmp.file("arc"));
    }
    void TearDown() override { fs::current_path(m_savedCwd); }

    // archiveHost is the host path the test reads and writes directly; archive() passes it through
    // fromHostPath to get the form the engine components are given.
    std::string archiveHost() const { return tmp.file("arc/test.vno"); }
    std::string archive() const { return platform::fromHostPath(archiveHost()); }

    std::unique_ptr<TDuvuDave> makeWriter(TCompressMethod method, const std::string& password) {
        auto w = std::make_unique<TDuvuDave>();
        w->Loaded();
        w->SetCompressMethod(method);
        w->SetPassword(password);
        w->SetDefaultDir(platform::fromHostPath(tmp.file("src")));
        // Error codes of every writer made in one test collect in the same writerErrors vector.
        w->OnError = [this](TZipCommon&, const std::string&, const std::string&, int code) {
            writerErrors.push_back(code);
        };
        w->SetArchiveFile(archive());
        return w;
    }
    // With the defaults, every sample file is added. The result is Compress's own, so a refused
    // write shows as false, with its codes in writerErrors.
    bool write(TCompressMethod method, const std::string& password, TSwitch mode = swAdd,
               const std::vector<std::string>& patterns = {"*.*"}) {
        auto w = makeWriter(method, password);
        w->SetSwitch(mode);
        w->SetFileSpec(patterns);
        return w->Compress();
    }

    // Extracts every member into out/ with these passwords listed; what the run reported.
    RunLog extract(const std::vector<std::string>& passwords) {
        RunLog log;
        TUnBH un;
        un.Loaded();
        // The handlers capture log by reference; that is valid because un is destroyed before
        // extract returns.
        un.OnError = [&](TZipCommon&, const std::string&, const std::string&, int code) { log.errors.push_back(code); };
        // OnEnd names the output file; the test keys by its last part.
        un.OnEnd = [&](TZipCommon&, const std::string& fn, bool pass) {
            // When the name holds no separator, find_last_of gives npos, and npos + 1 wraps to 0,
            // so the whole name is kept.
            log.ends[fn.substr(fn.find_last_of("\\/") + 1)] = pass;
        };
        un.SetPasswords(passwords);
        un.SetArchiveFile(archive());
        // out/ is emptied first so files left by an earlier extraction in the same test cannot
        // pass for this run's output.
        fs::remove_all(tmp.file("out"));
        fs::create_directories(tmp.file("out"));
        un.SetExtractDir(platform::fromHostPath(tmp.file("out")));
        un.SetFileSpec("*.*");
        un.Extract();
        return log;
    }

    // Reads the archive into memory and walks it with the BH catalogue walker. DetectArchive
    // supplies archiveStart, so members behind a stub are found. The stop callback always returns
    // false, so the walk runs to the end.
    std::vector<CatalogueEntry> list() {
        const Bytes bytes = readWholeFile(archiveHost());
        varno::testing::MemoryCatalogue ctx(atBH, bytes, "\\a.vno");
        const ArchiveDetection d = DetectArchive(archive(), 2000);
        ctx.start = d.archiveStart;
        const auto walker = makeBhWalker();
        WalkPosition walk;
        runCatalogueWalk(*walker, ctx, walk, [] { return false; });
        return ctx.members;
    }

    test::ScratchFolder tmp;
    std::vector<int> writerErrors;
    fs::path m_savedCwd;
};

// One round-trip case: method, password (empty means none) and stub size in bytes (0 means no
// stub).
struct RoundTrip {
    TCompressMethod method;
    const char* password;
    std::size_t stub;
};

class BhRoundTrip : public BhTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(BhRoundTrip, EveryFileComesBackAndNoEncryptedMemberIsClear) {
    const RoundTrip c = GetParam();
    const std::string password = c.password;
    if (c.stub != 0) writeFile(archiveHost(), mzStub(c.stub));  // an empty self-extractor
    if (c.stub != 0) {
        // A stub alone is no BH archive: the writer must not write over it.
        EXPECT_FALSE(write(c.method, password));
        // Make it one with a first member written without the stub, then put the stub in front.
        fs::remove(archiveHost());
        ASSERT_TRUE(write(c.method, password, swAdd, {"one.txt"}));
        Bytes withStub = mzStub(c.stub);
        const Bytes body = readWholeFile(archiveHost());
        withStub.insert(withStub.end(), body.begin(), body.end());
        writeFile(archiveHost(), withStub);
    }
    // With a stub, this write adds to an archive that already holds one.txt behind the stub; the
    // member count below still expects one.txt only once.
    ASSERT_TRUE(write(c.method, password)) << "writer errors: " << writerErrors.size();

    const Bytes bytes = readWholeFile(archiveHost());
    // The stub is kept and the trailer counts from the first member header.
    ASSERT_GE(bytes.size(), c.stub + 4);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.stub), mzStub(c.stub).begin()));
    // Little-endian read of the last four bytes. The top byte is cast before the 24-bit shift so
    // that a value of 0x80 or more does not overflow int.
    const std::uint32_t trailer = bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8 |
                                  bytes[bytes.size() - 2] << 16 | static_cast<std::uint32_t>(bytes.back()) << 24;
    // A 2048-byte stub on a 5000-byte file must give 2952, which counts everything after the stub,
    // the four trailer bytes included.
    EXPECT_EQ(trailer, bytes.size() - c.stub);

    const std::vector<CatalogueEntry> members = list();
    ASSERT_EQ(members.size(), sampleFiles().size());
    for (const CatalogueEntry& e : members) {
        const Bytes& original = sampleFiles().at(e.fileName);
        EXPECT_EQ(e.unpackedSize, static_cast<std::int64_t>(original.size())) << e.fileName;
        // Only members with data are encrypted: empty.dat stays unencrypted even under a password.
        EXPECT_EQ(e.encrypted, !password.empty() && !original.empty()) << e.fileName;
        if (e.encrypted) {
            // This holds even for mtStore runs: under a password, a member with data must not be
            // listed as Stored.
            EXPECT_EQ(e.methodName, "Fused") << e.fileName << ": an encrypted member in clear";
        } else if (c.method == mtStore || e.fileName == "noise.bin") {
            EXPECT_EQ(e.methodName, "Stored") << e.fileName;
        }
    }

    // An unencrypted archive gets no password list. Every sample must then report a passing OnEnd
    // and come back byte for byte.
    const RunLog log = extract(password.empty() ? std::vector<std::string>{} : std::vector<std::string>{password});
    // The message calls front() only when the expectation fails, that is when errors holds at
    // least one code.
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    for (const auto& [name, original] : sampleFiles()) {
        EXPECT_TRUE(log.ends.count(name) && log.ends.at(name)) << name;
        EXPECT_EQ(readWholeFile(tmp.file("out/" + name)), original) << name;
    }
}

// Both methods with and without a password and no stub, plus three stubbed runs, two of 2048 bytes
// and one of 1536.
INSTANTIATE_TEST_SUITE_P(Combinations, BhRoundTrip,
                         ::testing::Values(RoundTrip{mtFuse, "", 0}, RoundTrip{mtStore, "", 0},
                                         RoundTrip{mtFuse, "s3cret", 0}, RoundTrip{mtStore, "s3cret", 0},
                                         RoundTrip{mtFuse, "", 2048}, RoundTrip{mtStore, "s3cret", 2048},
                                         RoundTrip{mtFuse, "s3cret", 1536}));

// The archive holds a single member at offset 0. Its packed bytes are cut out by dataOffset and
// packedSize and run through the plain LZH decoder with lh5 parameters; the header's CRC field
// must equal the complement of crc32 of the result.
TEST_F(BhTest, TheFusedStreamIsTheLzhBlockFormat) {
    ASSERT_TRUE(write(mtFuse, "", swAdd, {"text.txt"}));
    const Bytes bytes = readWholeFile(archiveHost());
    MemoryBytes in(bytes);
    const bh::ReadResult r = bh::readHeader(in, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.header.method, bh::kMethodFused);
    // One member: 37 + n + p + 4 bytes.
    EXPECT_EQ(bytes.size(), 37 + r.header.rawName.size() + r.header.packedSize + 4);
    MemorySource packed(std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(r.header.dataOffset()),
                                                                     r.header.packedSize));
    VectorSink out;
    LzhState state;
    const DecodeOutcome d = decodeLzh(state, packed, out, r.header.unpackedSize, {}, LzhParams::lh5());
    EXPECT_EQ(d.result, CodecResult::ok);
    EXPECT_EQ(out.bytes(), sampleFiles().at("text.txt"));
    EXPECT_EQ(r.header.crcField, ~crc32(out.bytes()));
}

// The same fused data under a level-0 -lh5- header of an LHA archive: lhasa's own decoder
// gives the file back, an independent check of the encoder.
TEST_F(BhTest, TheFusedStreamAsAnLh5MemberExtractsThroughLhasa) {
    // Skipped rather than failed on machines without the tool.
    if (!test::haveTool("lhasa")) GTEST_SKIP() << "lhasa is not installed";
    ASSERT_TRUE(write(mtFuse, "", swAdd, {"text.txt"}));
    const Bytes bytes = readWholeFile(archiveHost());
    MemoryBytes in(bytes);
    const bh::ReadResult r = bh::readHeader(in, 0);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.header.method, bh::kMethodFused);
    const auto fused = std::span<const std::uint8_t>(bytes).subspan(static_cast<std::size_t>(r.header.dataOffset()),
                                                                     r.header.packedSize);
    const Bytes& original = sampleFiles().at("text.txt");
    // The LHA header takes the sizes and the DOS stamp from the BH header. Its file CRC is a
    // CRC-16 over the original bytes, because the LHA member is checked that way rather than by
    // the BH CRC-32.
    lha::LevelZeroFields fields;
    fields.methodId = "-lh5-";
    fields.packedSize = r.header.packedSize;
    fields.originalSize = r.header.unpackedSize;
    fields.dosStamp = r.header.stamp;
    fields.attribute = 0x20;
    fields.fileCrc = crc16Update(0, original);
    const std::string name = "text.txt";
    Bytes lzh;
    ASSERT_TRUE(lha::appendLevelZeroHeader(lzh, fields, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())));
    lzh.insert(lzh.end(), fused.begin(), fused.end());
    // A zero byte after the last member, where the next header's size would be, ends the archive
    // for the reader.
    lzh.push_back(0);
    writeFile(tmp.file("lh5/fused.lzh"), lzh);
    fs::create_directories(tmp.file("lh5/out"));
    // lhasa runs with out/ as its working directory, so the member lands at out/text.txt.
    ASSERT_TRUE(test::runQuiet("cd " + test::shellQuote(tmp.file("lh5/out")) + " && lhasa xq " +
                               test::shellQuote(tmp.file("lh5/fused.lzh"))));
    EXPECT_EQ(readWholeFile(tmp.file("lh5/out/text.txt")), original);
}

// Listings name the methods from one table: the catalogue and the writer's own walk agree,
// also for code 2, which no archiver writes, and for codes without a name.
TEST_F(BhTest, TheCatalogueAndTheWriterNameEveryMethodAlike) {
    // The four files are written in this order, and the header walk below takes them in that
    // order, which is why one.txt gets code 2 and empty.dat gets 9.
    ASSERT_TRUE(write(mtFuse, "", swAdd, {"text.txt", "noise.bin", "one.txt", "empty.dat"}));
    Bytes bytes = readWholeFile(archiveHost());
    // Give the third and fourth members the codes 2 and 9.
    std::int64_t at = 0;
    // 0xFF means the member is left untouched. A changed header is encoded again and copied over
    // the old one in place. at advances by the header as read, which stays valid because only the
    // method byte changes.
    const std::uint8_t codes[] = {0xFF, 0xFF, bh::kMethodDeflateX, 9};
    for (const std::uint8_t code : codes) {
        MemoryBytes in(bytes);
        const bh::ReadResult r = bh::readHeader(in, at);
        ASSERT_TRUE(r.ok()) << at;
        if (code != 0xFF) {
            bh::MemberHeader h = r.header;
            h.method = code;
            const auto header = bh::encodeHeader(h);
            std::copy(header.begin(), header.end(), bytes.begin() + at);
        }
        at = r.header.nextHeaderOffset();
    }
    writeFile(archiveHost(), bytes);

    std::map<std::string, std::string> listed;
    for (const CatalogueEntry& e : list()) listed[e.fileName] = e.methodName;
    auto w = makeWriter(mtFuse, "");
    std::map<std::string, std::string> walked;
    // swRead walks the archive without changing it, and OnRead records each member's name and
    // method.
    w->OnRead = [&](TZipCommon& sender, std::int64_t, int) { walked[sender.FileName] = sender.MethodName; };
    w->SetSwitch(swRead);
    ASSERT_TRUE(w->Compress());
    EXPECT_EQ(listed, walked);
    EXPECT_EQ(listed, (std::map<std::string, std::string>{
                          {"text.txt", "Fused"}, {"noise.bin", "Stored"}, {"one.txt", "DeflateX"}, {"empty.dat", "Unknown"}}));
}

TEST_F(BhTest, WrongPasswordsFailEveryEncryptedMemberWithoutAFile) {
    ASSERT_TRUE(write(mtFuse, "right"));
    RunLog log;
    TUnBH un;
    un.Loaded();
    int asked = 0;
    un.OnError = [&](TZipCommon&, const std::string&, const std::string&, int code) { log.errors.push_back(code); };
    // A password the random encryption headers all refuse (a fixed one passes a one-byte
    // check once in 256).
    const std::string wrong = test::bhPasswordRefused(readWholeFile(archiveHost()), "wrong");
    un.OnGetPassword = [&](TZipCommon&, const std::string&, std::string& pw, bool& again) {
        ++asked;
        pw = wrong;
        again = true;
    };
    un.SetArchiveFile(archive());
    un.SetExtractDir(platform::fromHostPath(tmp.file("out")));
    un.SetFileSpec("*.*");
    un.Extract();
    // Four sample files, of which empty.dat is not encrypted, give three encrypted members and so
    // three requests, one each, even though again is set every time.
    EXPECT_EQ(asked, 3);
    EXPECT_NE(std::find(log.errors.begin(), log.errors.end(), msg::InvalidPassword), log.errors.end());
    EXPECT_NE(std::find(log.errors.begin(), log.errors.end(), 26522), log.errors.end());
    EXPECT_FALSE(fs::exists(tmp.file("out/text.txt")));
}

// Damage anywhere (cut short, or one flipped byte in headers or data) never crashes and
// never passes a damaged member off as good.
TEST_F(BhTest, DamagedAndTruncatedArchivesFailCleanly) {
    ASSERT_TRUE(write(mtFuse, "pw"));
    const Bytes good = readWholeFile(archiveHost());
    std::vector<Bytes> damaged;
    // Cuts at 10 and 40 bytes, at half the archive and five bytes short of the end.
    for (std::size_t cut : {std::size_t{10}, std::size_t{40}, good.size() / 2, good.size() - 5})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    // The step is size/23 + 1: a 2300-byte archive gives a step of 101 and flips at 0, 101, ...,
    // 2222, which is 23 positions.
    for (std::size_t at = 0; at < good.size(); at += good.size() / 23 + 1) {
        Bytes b = good;
        b[at] ^= 0x5A;
        damaged.push_back(b);
    }
    for (const Bytes& b : damaged) {
        writeFile(archiveHost(), b);
        const RunLog log = extract({"pw"});
        // The listing is discarded; the walker only has to get through each damaged image.
        list();
        for (const auto& [name, pass] : log.ends)
            // A flipped name byte gives a member of another name whose data are still good.
            if (pass && sampleFiles().count(name)) {
                EXPECT_EQ(readWholeFile(tmp.file("out/" + name)), sampleFiles().at(name)) << name;
            }
    }
}

TEST_F(BhTest, DeleteChecksThePasswordAndARefusalChangesNothing) {
    ASSERT_TRUE(write(mtFuse, "pw"));
    const Bytes before = readWholeFile(archiveHost());
    {
        // Both the preset list and every request from OnGetPassword give passwords the archive
        // refuses, so the delete must fail and leave the file byte for byte as it was.
        auto w = makeWriter(mtFuse, "");
        w->SetPasswords({test::bhPasswordRefused(before, "nope")});
        w->OnGetPassword = [stillWrong = test::bhPasswordRefused(before, "still wrong")](
                               TZipCommon&, const std::string&, std::string& pw, bool& again) {
            pw = stillWrong;
            again = true;
        };
        w->SetSwitch(swDelete);
        w->SetFileSpec({"text.txt"});
        EXPECT_FALSE(w->Compress());
    }
    EXPECT_EQ(readWholeFile(archiveHost()), before);
    {
        // With the right password the same delete succeeds; the other three members must still
        // extract without errors.
        auto w = makeWriter(mtFuse, "");
        w->SetPasswords({"pw"});
        w->SetSwitch(swDelete);
        w->SetFileSpec({"text.txt"});
        EXPECT_TRUE(w->Compress());
    }
    const std::vector<CatalogueEntry> members = list();
    EXPECT_EQ(members.size(), sampleFiles().size() - 1);
    const RunLog log = extract({"pw"});
    EXPECT_TRUE(log.errors.empty());
    EXPECT_FALSE(fs::exists(tmp.file("out/text.txt")));
    EXPECT_EQ(readWholeFile(tmp.file("out/noise.bin")), sampleFiles().at("noise.bin"));
}

TEST_F(BhTest, AnArchiveWithDamagedHeadersIsNotRewritten) {
    ASSERT_TRUE(write(mtFuse, ""));
    Bytes b = readWholeFile(archiveHost());
    // Cutting 100 bytes removes the trailer and the end of the last member. new.txt is created
    // only for this test, and the refused add must leave exactly the cut image.
    b.resize(b.size() - 100);  // the last member is cut short
    writeFile(archiveHost(), b);
    writeFile(tmp.file("src/new.txt"), text(100, 9));
    EXPECT_FALSE(write(mtFuse, "", swAdd, {"new.txt"}));
    EXPECT_EQ(readWholeFile(archiveHost()), b);
}

// The name is 300 'n' bytes plus "\\end.txt", 308 in all. The encoded header is followed by the
// name and three data bytes, so nextHeaderOffset must reach the end of the buffer.
TEST(BhFormat, LongNamesAreReadWholeAndCutHeadersAreDamaged) {
    bh::MemberHeader h;
    h.rawName = std::string(300, 'n') + "\\end.txt";
    h.packedSize = 3;
    h.unpackedSize = 3;
    Bytes bytes;
    const auto header = bh::encodeHeader(h);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), h.rawName.begin(), h.rawName.end());
    bytes.insert(bytes.end(), {'a', 'b', 'c'});
    {
        MemoryBytes in(bytes);
        const bh::ReadResult r = bh::readHeader(in, 0);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.header.rawName, h.rawName);
        EXPECT_EQ(r.header.nextHeaderOffset(), static_cast<std::int64_t>(bytes.size()));
    }
    // Cuts at 36 and 37 bytes, at 200 bytes (inside the name) and one byte short of the end:
    // readHeader must refuse each one.
    for (std::size_t cut : {std::size_t{36}, std::size_t{37}, std::size_t{200}, bytes.size() - 1}) {
        const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        MemoryBytes in(part);
        EXPECT_FALSE(bh::readHeader(in, 0).ok()) << cut;
    }
}

} // namespace
} // namespace varno
