#pragma once
// TZip: the writer of ZIP archives (create, add, replace, move and delete members).
//
// It runs the writer template (TCompBase::Compress) and supplies the ZIP steps; every
// record is read and written through the ZIP format unit (archive/formats/zip), the same
// code the catalogue, detection and TUnZIP read with.
//
//   member list   the existing archive's central directory, located by the format unit's
//                 end record rule (ZIP64 records followed, a stub or other data in front
//                 found); an existing file that holds no readable directory, or a damaged
//                 one, ends the run (25197) instead of being overwritten
//   new members   written to the work stream: local header, name, (ZIP64 field), the
//                 12-byte encryption header when a password is set, then deflated or
//                 stored data; the local header is rewritten with the final values
//   kept members  copied byte for byte, by the lengths of their own local header, data
//                 and data descriptor; their central entries keep everything (extra
//                 fields, comment, attributes) but the offset
//   the end       central directory, ZIP64 end record and locator when a count, size or
//                 offset overflows its field, end record with the old archive comment
//
// Choices beyond the classic writer: new members are made by a Unix host (permission bits
// stored above the DOS attributes); names that are not ASCII are stored in UTF-8 with
// flag bit 11; sizes and offsets past 32 bits use ZIP64 records as Info-ZIP writes them;
// version needed is 10 for stored, 20 for deflated or encrypted, 45 with ZIP64 values, in
// both headers; the internal attributes carry the deflate encoder's text/binary answer;
// the deflate level is a property of each component, not one value for all of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/formats/zip.hpp"
#include "archive/framework/component.hpp"
#include "codecs/deflate.hpp"

namespace varno {

class TZip : public TCompBase {
public:
    // DefaultExt "ZIP".
    TZip();
    ~TZip() override;

    TDeflateType DeflateType() const { return m_deflateType; }
    void SetDeflateType(TDeflateType value) { m_deflateType = value; }

    // Always atZIP.
    void SetArcType(TArcType kind) override;
    // Store and deflate are the methods; deflate is forced.
    void Loaded() override;

protected:
    bool ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) override;
    bool ReadNextHeader(std::string& name, BufferedFile& stream, bool central) override;
    void FillEntryFields(const std::string& name) override;
    bool writeMember(const FoundFile& file, WriterRun& run) override;
    bool copyOldMember(const std::string& name, const TCompObject& object, WriterRun& run) override;
    bool appendNewMembers(WriterRun& run) override;
    bool confirmDelete(const std::string& name, const TCompObject& object, WriterRun& run) override;
    bool finishArchive(WriterRun& run) override;
    void resetRun() override;

private:
    // A central entry of the existing archive with its variable parts as stored.
    struct OldEntry {
        ZipEntry entry;
        std::vector<std::uint8_t> extra;
        std::vector<std::uint8_t> comment;
    };
    // A central entry to write: a kept one (old set) or a new one.
    struct CentralOut {
        ZipCentralHeader header;
        std::vector<std::uint8_t> name;
        std::uint64_t unpackedSize = 0;
        std::uint64_t packedSize = 0;
        std::uint64_t offset = 0;  // local header, from the start of the file
        const OldEntry* old = nullptr;
    };

    // The member data of file, after its local header: stored or deflated, enciphered with
    // keys when given. False when the data could not be read or written (reported).
    struct DataResult {
        bool ok = false;
        std::uint32_t crc = 0;
        std::uint64_t unpacked = 0;
        std::uint64_t packed = 0;
        bool deflated = false;
        std::uint16_t flagBits = 0;
        bool text = false;
    };
    DataResult writeData(BufferedFile& source, std::uint64_t size, ByteSink& sink, const ZipCipherKeys* keys);
    bool writeCentral(const CentralOut& out, ByteSink& sink, std::vector<std::uint8_t>& buffer);
    // The kept member at object's offsets and its extent (local header to the end of its
    // data descriptor), read from its own local header; nothing when it cannot be measured.
    struct OldExtent {
        const OldEntry* old = nullptr;
        ZipMemberExtent extent;
    };
    std::optional<OldExtent> measureOld(const TCompObject& object);
    // Starts a walk of the directory of the archive open in stream; false: no directory.
    bool startWalk(BufferedFile& stream);
    bool walkStep(std::string& name, bool central);
    TDeflateType m_deflateType = dtDeflateN;

    // -- the walk of an archive's directory
    ZipReadAt m_read;
    std::uint64_t m_fileSize = 0;
    ZipLocation m_location;
    std::uint64_t m_walkNext = 0;
    std::uint64_t m_entriesRead = 0;
    ZipEntry m_walkEntry;
    ZipLocalHeader m_walkLocal;
    bool m_walkHasLocal = false;
    std::vector<std::uint8_t> m_scratch;

    // -- one writer run
    std::unordered_map<std::int64_t, OldEntry> m_oldEntries;  // by central entry offset
    std::vector<std::uint8_t> m_archiveComment;
    std::vector<CentralOut> m_central;     // entries of the output, in order
    std::vector<CentralOut> m_newCentral;  // new members; offsets within the work stream
    std::unique_ptr<DeflateState> m_deflate;  // kept for the whole run
};

} // namespace varno
