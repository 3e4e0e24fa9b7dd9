#pragma once
// TUnLHA: the extractor of LHA/LZH archives and their self-extracting programs.
//
// It runs the shared extraction template (TUnBase::ExtractArchive) and supplies the LHA
// steps: headers of levels 0, 1 and 2 are read through the LHA format unit
// (archive/formats/lha), the same code the catalogue walker uses, so extraction writes
// the names the catalogue lists; member data goes to the codec its method names:
//   -lh0- stored, -lh1- adaptive Huffman (4 KiB window), -lh4- / -lh5- / -lh6- / -lh7-
//   static Huffman with 12 / 13 / 15 / 16 dictionary bits (4, 4, 5, 5 position bits).
// Every other method (-lzs-, -lz5-, -lh2-, -lh3-, -lhx- ...) is reported as unsupported
// and fails its member without creating a file. Data are checked with the CRC-16.
//
// Beyond the classic behaviour:
//   - level 2 headers, every extended header and their folder names are read;
//   - folder entries (-lhd-) create their folders; symbolic links are never created (a
//     link could later carry a write out of the target folder) and are passed over;
//   - files get the member's time (a Unix time where the header has one, else the DOS
//     stamp) unless SetDateTo is CurDate, and the Unix permissions a level-1/2 header
//     stores (set-id bits dropped, the umask applied);
//   - a damaged member fails alone; a damaged header ends the run (25108), as the next
//     header can no longer be found; a member whose output cannot be created is reported
//     (25134) and skipped.

#include <cstdint>
#include <string>

#include "archive/formats/lha.hpp"
#include "archive/framework/component.hpp"
#include "codecs/lzh_adaptive.hpp"
#include "codecs/lzh_static.hpp"

namespace varno {

class TUnLHA : public TUnBase {
public:
    TUnLHA();

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::Crc16; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;

private:
    void fillEntryFields(const lha::Header& h);

    std::int64_t m_next = 0;  // offset of the next member header
    std::string m_methodId;   // the method id of the member being processed ("-lh5-")
    LzhState m_lzh;           // reused by every static-Huffman member of the run
    Lh1State m_lh1;
};

} // namespace varno
