#pragma once
// TUnARC: the extractor of ARC and PAK archives and of self-extracting ARC programs.
//
// The archive is walked through the ARC format unit, the code the catalogue walker uses, so
// extraction writes the names the listing shows (ARC 6 folders included). Each member's
// data goes through the ARC method decoders (1-9: stored, packed, squeezed, crunched in its
// fixed and dynamic forms, squashed), is decoded to exactly the header's size (a stream
// that runs past it fails the member and never grows the file) and is checked against the
// header's CRC-16. Folder entries create their folders. A method no decoder knows (PAK's
// crushed and distilled) is shown and fails its member before any file is created; damaged
// data fails only its own member.

#include <cstdint>

#include "archive/formats/arc.hpp"
#include "archive/framework/component.hpp"
#include "codecs/arc_method_decoder.hpp"

namespace varno {

class TUnARC : public TUnBase {
public:
    TUnARC();

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::Crc16; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;

private:
    ArcMethodDecoder m_decoder;
    arc::FolderPath m_folders;
    std::int64_t m_next = 0;
};

} // namespace varno
