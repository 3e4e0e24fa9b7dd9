#pragma once
// TUnARJ: the extractor of ARJ archives, self-extracting ARJ programs and multi-volume sets.
//
// It runs the shared extraction template (TUnBase::ExtractArchive) and supplies the ARJ
// steps: the main header is found (behind a self-extractor's program too) and every local
// header read through the ARJ format unit (archive/formats/arj), the same code the
// catalogue walker uses. Data go to the codec of the method: 0 stored, 1 to 3 static
// Huffman LZH (16 dictionary bits, 5 position bits, 26,624-byte window), 4 "fastest".
//
// Multi-volume sets (X.ARJ, X.A01, X.A02 ...): a member whose header says it continues is
// written from all its parts into one file. Every part is a stream of its own (ARJ starts
// the compressor afresh in each volume) and its header carries the CRC-32 of that part's
// data; each part is checked against its own CRC, as `arj t` checks them, and the member
// passes only when every part does. A volume that is not beside the first one is asked for
// through OnNextVolume (AskNextVolume); one that does not come is reported (25132), the
// member fails and the run ends there, and lastRunError() says so. When a member that
// continues is passed over (not selected, refused, declined), its remaining parts are
// passed over too and the walk goes on in the later volumes, so every member the catalogue
// lists can be extracted.
//
// Beyond the classic behaviour:
//   - a member this extractor refuses (garbled with a password: 25190; a version above 3:
//     25302; an unknown method: 25200; an unknown file type: 25202) fails alone: it is
//     reported, gets OnEnd with CRC_PASS false, and the members after it are extracted;
//   - damaged data fail their member only; a damaged header ends the run (25108 / 25136);
//   - folder entries create their folders; files get Unix permissions when the archive was
//     made on Unix, else the DOS attributes; the time is the header's (a DOS stamp, or
//     seconds since 1970 from Unix hosts);
//   - a member whose output cannot be created is reported (25134) and skipped.

#include <cstdint>
#include <string>

#include "archive/formats/arj.hpp"
#include "archive/framework/component.hpp"
#include "codecs/arj_fastest.hpp"
#include "codecs/lzh_static.hpp"

namespace varno {

class TUnARJ : public TUnBase {
public:
    TUnARJ();

    // The template's, or 25132 when a volume the run needed never came.
    int lastRunError() const override;

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::Crc32; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;

private:
    // Reads the header at m_next (25108 / 25136 when it is not a good one).
    arj::ReadResult readLocalHeader();
    // Decodes one part's data from the current volume; true when it matches its CRC-32.
    bool decodePart(const arj::Header& part);
    // Opens the next volume and reads the continuing part's header into m_header; false
    // when the volume did not come (reported) or does not hold the part.
    bool openNextVolume();
    // Passes over the remaining parts of m_header's member in the next volumes.
    bool skipContinuation();
    void fillEntryFields(const arj::Header& h);

    arj::Header m_header;            // the member (or part) being processed
    std::int64_t m_next = 0;         // offset of the next local header in the current volume
    std::string m_volumeNumber = "0";
    bool m_continues = false;        // m_header's member has parts in the next volume still unread
    bool m_walkEnds = false;         // the set cannot be followed further
    bool m_missingVolume = false;    // a volume the run needed never came
    LzhState m_lzh;
    ArjFastestState m_fastest;
};

} // namespace varno
