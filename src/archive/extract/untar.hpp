#pragma once
// TUnTAR: the extractor of TAR archives (plain, GNU, POSIX ustar and pax).
//
// The archive is walked through the TAR format unit, the same code the catalogue walker
// uses, so extraction writes the names the listing shows (GNU long names, the ustar prefix
// and pax paths resolved). Beyond the classic behaviour:
//   - a member of size 0 is still created: an empty file is data;
//   - folders are created; Unix permission bits are restored;
//   - a hard link becomes a copy of its target, read from the target's own data in the
//     archive (an earlier member), so it never reads a file outside the archive; a link
//     whose target is not an earlier member fails;
//   - a symbolic link is created only when its target, taken from the link's own folder,
//     stays inside the target folder; any other is skipped with a message. Links are not
//     members the events are asked about: they are made as they are met, like folders;
//   - a header whose checksum is wrong ends the archive with "Bad file header"; a header
//     cut off by the end of the file ends it quietly; devices, FIFOs and volume labels are
//     skipped;
//   - member data cut off by the end of the file fails that member.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "archive/formats/tar.hpp"
#include "archive/framework/component.hpp"

namespace varno {

class TUnTAR : public TUnBase {
public:
    TUnTAR();

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::None; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;

private:
    // Where a regular member's data lies, for the hard links that name it.
    struct DataRange {
        std::int64_t offset = 0;
        std::int64_t size = 0;
    };
    static std::string linkKey(std::string_view storedName);
    void makeSymlink(const std::string& storedName, const std::string& target);

    formats::ReadAt m_readAt;
    std::int64_t m_next = 0;
    std::unordered_map<std::string, DataRange> m_dataByName;
    bool m_currentIsBrokenLink = false;  // a hard link whose target is no earlier member
};

} // namespace varno
