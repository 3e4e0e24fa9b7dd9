#pragma once
// TUnZOO: the extractor of ZOO archives.
//
// It runs the shared extraction template (TUnBase::ExtractArchive) and supplies the ZOO
// steps: the archive header and the chain of directory entries are read through the ZOO
// format unit (archive/formats/zoo), the same code the catalogue walker uses, so members
// come out under the names the catalogue shows: the long name and the folder of newer
// entries where they are stored, the 8.3 name otherwise. Data go to the codec of the
// packing method: 0 stored, 1 LZW (9- to 13-bit codes), 2 static-Huffman LZH with -lh5-'s
// parameters; they are checked with the CRC-16.
//
// Beyond the classic behaviour:
//   - deleted entries (still in the chain until the archive is packed) are not extracted,
//     as zoo itself and the catalogue pass over them;
//   - names keep their folders (under UseStoredDirs, as every other extractor), made safe
//     by the template's path guard;
//   - the chain must move forward: an entry that links back (or to itself) ends the walk
//     as it ends the catalogue's, so a hostile chain cannot loop;
//   - a damaged member fails alone; a damaged entry ends the run (25108); a member whose
//     output cannot be created is reported (25134) and skipped.

#include <cstdint>

#include "archive/framework/component.hpp"
#include "codecs/lzh_static.hpp"
#include "codecs/zoo_lzw.hpp"

namespace varno {

class TUnZOO : public TUnBase {
public:
    TUnZOO();

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::Crc16; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;
    // The ZOO extractor never counts its members: OnBegin's RecNum is always 0.
    int recNumForBegin() const override { return 0; }

private:
    std::int64_t m_next = 0;   // offset of the next directory entry; < 0 once the chain ends
    ZooLzwState m_lzw;
    LzhState m_lzh;
};

} // namespace varno
