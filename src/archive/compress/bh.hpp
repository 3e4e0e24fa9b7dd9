#pragma once
// TDuvuDave: the writer of BH archives (create, add, replace, move and delete members).
//
// It runs the writer template (TCompBase::Compress) and supplies the BH steps; member
// headers are read and written through the BH format unit (archive/formats/bh), the code
// the catalogue and TUnBH read with.
//
//   member list   the existing archive's member headers, walked from its first header
//                 (found by detection behind a self-extractor's program); an existing file
//                 that is no BH archive, or whose headers are damaged or cut short, ends
//                 the run (25197) and is left as it was
//   new members   header, name, (12-byte encryption header), then fused (static-Huffman
//                 LZH, 8 KiB dictionary) or stored data; the header is rewritten with the
//                 final values
//   kept members  copied byte for byte (header, name, encryption header and data)
//   the end       the trailer: the length from the first member header to its own end
//
// Choices beyond the classic writer:
//   - a member of an encrypted run is never written in clear: readers take stored data
//     as plain, so with a password every non-empty file is fused and enciphered, also when
//     it does not shrink and when Store was chosen (an unencrypted file that does not shrink
//     is stored, as before);
//   - the encryption header's random bytes come from the system's random source;
//   - names are written whole up to the 16-bit header size (longer ones are refused,
//     25140); files of 4 GiB and more, which the 32-bit size fields cannot describe, are
//     refused (25114);
//   - CompressMethod takes only Store and Fuse.

#include <cstdint>
#include <string>
#include <memory>

#include "archive/formats/bh.hpp"
#include "archive/framework/component.hpp"
#include "archive/framework/run_io.hpp"

namespace varno {

class TDuvuDave : public TCompBase {
public:
    // DefaultExt "BH".
    TDuvuDave();
    ~TDuvuDave() override;

    // Always atBH.
    void SetArcType(TArcType kind) override;
    // Store and fuse are the methods; fuse is forced.
    void Loaded() override;

protected:
    bool ReadFirstHeader(std::string& name, BufferedFile& stream, bool central) override;
    bool ReadNextHeader(std::string& name, BufferedFile& stream, bool central) override;
    void FillEntryFields(const std::string& name) override;
    bool writeMember(const FoundFile& file, WriterRun& run) override;
    bool confirmDelete(const std::string& name, const TCompObject& object, WriterRun& run) override;
    bool finishArchive(WriterRun& run) override;
    void resetRun() override;

private:
    bool walkStep(std::string& name, bool central);

    // -- the walk of an archive's headers
    std::unique_ptr<ArchiveFileBytes> m_walkBytes;
    std::int64_t m_walkNext = 0;
    bh::MemberHeader m_walkHeader;
};

} // namespace varno
