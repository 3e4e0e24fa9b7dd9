#pragma once
// TLha: the writer of LHA archives (create, add, replace, move and delete members).
//
// It runs the writer template (TCompBase::Compress) and supplies the LHA steps; headers are
// read and written through the LHA format unit (archive/formats/lha), the code the catalogue
// and TUnLHA read with.
//
//   member list   the existing archive's headers, walked from its start (after a
//                 self-extractor's image when detection finds one); there is no directory
//   new members   level-0 header (name, CRC-16), then -lh1- data (adaptive Huffman) or
//                 stored -lh0- data; the header is rewritten with the final values
//   kept members  copied byte for byte: header, name, CRC and data
//   the end       one 0 byte
//
// Choices beyond the classic writer:
// - Only archives whose every header is a plain level-0 header (nothing after the CRC) are
//   updated; levels 1 and 2, extended areas, damaged or cut headers end the run with the
//   archive untouched: copying headers this writer cannot read whole could corrupt them.
// - A name longer than a level-0 header holds (233 bytes) leaves its file out, reported,
//   and a file of 4 GiB or more too (the size fields have 32 bits).
// - A -lh1- stream no smaller than its file is replaced by the file stored (-lh0-), as LHA
//   archivers do; an empty file stays an -lh1- member with no data.
// - A stored member's CRC-16 is computed while it is copied, not by reading the file again.

#include <cstdint>
#include <memory>
#include <string>

#include "archive/formats/lha.hpp"
#include "archive/framework/component.hpp"

namespace varno {

class TLha : public TCompBase {
public:
    // DefaultExt "LZH".
    TLha();
    ~TLha() override;

    // Always atLHA; where an existing archive starts (after a stub) is still detected.
    void SetArcType(TArcType kind) override;
    // Store and frozen (-lh1-) are the methods; frozen is the default.
    void Loaded() override;

protected:
    bool ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) override;
    bool ReadNextHeader(std::string& name, BufferedFile& stream, bool central) override;
    void FillEntryFields(const std::string& name) override;
    bool writeMember(const FoundFile& file, WriterRun& run) override;
    bool finishArchive(WriterRun& run) override;
    void resetRun() override;

private:
    struct DataResult {
        bool ok = false;
        bool compressed = false;  // -lh1- (else -lh0-)
        std::uint16_t crc16 = 0;
        std::uint64_t unpacked = 0;
        std::uint64_t packed = 0;
    };
    DataResult writeData(BufferedFile& source, std::uint64_t size, TTempFileStream& work);
    DataResult copyStored(BufferedFile& source, std::uint64_t size, ByteSink& sink);
    bool walkStep(std::string& name, bool central);
    // Whether everything from at to the end of the file is 0 or 0x1A bytes.
    bool restIsPadding(std::int64_t at);
    // Ends a walk that found a header this writer cannot copy safely: in the member-list
    // walk the run ends (code) with the archive untouched; other walks just stop.
    bool refuseWalk(bool central, int code, const std::string& why);

    // -- the walk of an archive's headers
    std::unique_ptr<ArchiveFileBytes> m_bytes;
    std::int64_t m_walkNext = 0;
    lha::Header m_walkHeader;
};

} // namespace varno
