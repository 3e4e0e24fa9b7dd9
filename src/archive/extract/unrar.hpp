#pragma once
// TUnRAR: the extractor of RAR archives (RAR 1.5 to 4 and RAR 5), self-extracting RAR
// programs and volume sets, driven through the RAR library's seven calls
// (archive/extract/rar_library).
//
// The run walks the headers the library reports, in order: folder entries and symbolic
// links are passed over; a member FileSpec selects gets its output name (the path guard of
// every extractor), OnFileExists and OnBegin (RecNum is always 1), and is then processed by
// the library, whose data come back through the process-data callback and are written here,
// through the run's output layer: the file is created when its first byte arrives (or at the
// end, for an empty member), never through a link, and is stamped with the header's time and
// given its attributes (Unix permissions for members made on Unix). A member the library
// fails (damaged data or a failed CRC, an encrypted member, a method it does not decode)
// leaves no file behind: it is reported with the library code's message and gets OnEnd with
// CRC_PASS false, and the run goes on with the next member. Without wildcards the run ends
// after the first matching member.
//
// Messages for the library's codes: 11 "Out of memory", 12 "Bad file header", 13 and 14
// "Invalid or unsupported archive type...", 15 "Error opening file", 16 and 19 "Error
// writing to file", 17 "Error closing file", 18 "Error reading file...", and the library's
// two codes for what it cannot do: encrypted data "Password protected", an old or unknown
// method "Unsupported compression method".
//
// Passwords: the library cannot decrypt RAR data, so no password is asked for (OnGetPassword
// is not raised): an encrypted member is reported "Password protected" and fails alone. The
// Password property is still handed to the library.
//
// Volumes: the library asks for a volume that is not where the set's naming puts it; when
// OnNextVol is assigned it is told (with Cancel true) and the volume is given up, otherwise
// OnNextVolume is asked for the folder that holds it (AskNextVolume). A volume given up ends
// the run once the members before it are extracted, with lastRunError() 25132.

#include <cstdint>
#include <string>

#include "archive/extract/rar_library.hpp"
#include "archive/framework/component.hpp"

namespace varno {

class TUnRAR : public TUnBase {
public:
    TUnRAR();

    const std::string& Password() const { return m_password; }
    void SetPassword(const std::string& value) { m_password = value; }

    void ExtractArchive() override;

protected:
    bool servesKind(TArcType kind) const override { return kind == atRAR || kind == atRarExe; }
    int recNumForBegin() const override { return 1; }

private:
    // One header; true ends the walk.
    bool processHeader(rarlib::RarHandle handle, const rarlib::RARHeaderData& header, bool wildcards);
    int takeData(std::span<const std::uint8_t> block);
    int changeVolume(std::string& volumeName, int mode);
    // The message for a library result code; 0 for a code without one.
    static int messageFor(int code);

    std::string m_password;
    // The member being written.
    bool m_outputOpened = false;
    bool m_openFailed = false;
    bool m_writeFailed = false;
    std::int64_t m_total = 0;
    std::int64_t m_done = 0;
    bool m_volumeGivenUp = false;
};

} // namespace varno
