#pragma once
// TUnZIP: the extractor of ZIP archives and self-extracting ZIP programs.
//
// The run walks the central directory from the end record on, and for each entry whose
// stored name matches FileSpec reads the local header, asks OnFileExists and OnBegin, finds
// the password of an encrypted member, writes the member through DecodeMember, stamps and
// closes the file and reports OnEnd. The order of these steps, and which failure ends the
// run and which only the member, is the archive manager's ZIP order (see unzip.cpp); the
// pieces shared with every extractor (output names, the overwrite and begin questions,
// the password protocol, output files) come from TUnBase.
//
// Beyond the classic behaviour:
//   - the directory offsets of a self-extractor are checked against the archive: offsets
//     that count from the start of the embedded archive and offsets adjusted to the start
//     of the program ("zip -A") both work;
//   - a member whose output cannot be created is reported (25134) and skipped instead of
//     ending the run without a word;
//   - a method this decoder does not know is shown and the member fails, without asking
//     for a password or creating (or emptying) its output file;
//   - a ZIP behind data that is not a known stub is still found from its end record;
//   - a member cut short by damaged deflate data still gets its OnEnd (CRC_PASS false)
//     before the run ends, so the failure is never silent.

#include <array>
#include <cstdint>

#include "archive/extract/decode_member.hpp"
#include "archive/framework/component.hpp"
#include "codecs/zip_cipher.hpp"
#include "codecs/zip_records.hpp"

namespace varno {

class TUnZIP : public TUnBase {
public:
    TUnZIP();

    void ExtractArchive() override;
    // Detects the kind as every extractor does; a file detection does not know (atUnknown)
    // is taken as a self-extracting ZIP when its end holds a ZIP end record whose directory
    // is found, counting its offsets from the end record (data of any kind in front, like
    // a stub whose image size does not show where the archive starts).
    void SetArcType(TArcType kind) override;

    // Ours: the code of the error that ended the last run (it was reported through OnError
    // when it happened), 0 when the run went to its end.
    int lastRunError() const { return m_runError; }

protected:
    bool servesKind(TArcType kind) const override;
    bool checkPassword(const MemberHeader& header, const std::string& password, PasswordSource from) override;

private:
    // One central directory entry and what the walk read with it.
    struct DirectoryEntry {
        ZipCentralHeader central;
        std::string storedName;
    };

    void walkDirectory();
    std::int64_t locateDirectory();
    // Reads the fixed part of a central entry at position; false on a short read.
    bool readCentralHeader(std::uint64_t position, ZipCentralHeader& out, std::uint64_t& bytesRead);
    void fillEntryFields(const ZipCentralHeader& central);
    // The steps for one matching member; true ends the walk.
    bool extractMember(const DirectoryEntry& entry, bool wildcards);
    // Writes one member whose output was accepted; true ends the walk.
    bool writeMember(const DirectoryEntry& entry, const ZipLocalHeader& local, std::uint64_t dataOffset);

    MemberDecoder m_decoder{MemberMethodFilter::Zip};
    std::int64_t m_sfxOffset = 0;  // bytes in front of the archive its offsets do not count
    int m_runError = 0;

    // The member under the password check: both headers and the raw encryption header, so
    // every attempt starts from the same bytes; the keys of the accepted password.
    const ZipCentralHeader* m_checkCentral = nullptr;
    const ZipLocalHeader* m_checkLocal = nullptr;
    std::array<std::uint8_t, kZipEncryptionHeaderSize> m_rawEncryptionHeader{};
    ZipCipherKeys m_keys;
};

} // namespace varno
