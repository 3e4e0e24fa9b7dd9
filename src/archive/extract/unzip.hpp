#pragma once
// TUnZIP: the extractor of ZIP archives and self-extracting ZIP programs.
//
// It runs the shared extraction template (TUnBase::ExtractArchive) and supplies the ZIP
// steps: the archive is located and its central directory walked through the ZIP format
// unit (archive/formats/zip), the same code the catalogue walker and detection use, so
// extraction writes exactly the names the catalogue lists; each matching member's local
// header is read (prepareMember), its password checked against the traditional cipher's
// check byte, and its data decoded by DecodeMember. Where the ZIP order differs from the
// template, its rules (set in the constructor) say so.
//
// Beyond the classic behaviour:
//   - the end record may carry the longest comment; ZIP64 archives extract; data of any
//     kind may stand in front of the archive (the prefix is derived once, by the format unit);
//   - a damaged directory is reported (25108) where it is met and ends the run as failed;
//     entries whose data overlap (a decompression bomb) are refused before anything is
//     written (25108);
//   - a local header whose only damage is its signature still gives its member;
//   - an encrypted member that fails its CRC check is tried with the remaining passwords,
//     and leaves no file when none gives it;
//   - folder entries create their folders; Unix permission bits are restored;
//   - a member whose output cannot be created is reported (25134) and skipped instead of
//     ending the run without a word;
//   - a method this decoder does not know is shown and the member fails, without asking
//     for a password or creating (or emptying) its output file.

#include <array>
#include <cstdint>
#include <vector>

#include "archive/extract/decode_member.hpp"
#include "archive/formats/zip.hpp"
#include "archive/framework/component.hpp"
#include "codecs/zip_cipher.hpp"

namespace varno {

class TUnZIP : public TUnBase {
public:
    TUnZIP();

protected:
    bool servesKind(TArcType kind) const override;
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    void prepareMember(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;
    bool checkPassword(const MemberHeader& header, const std::string& password, PasswordSource from) override;

private:
    void fillEntryFields();
    MemberRecord memberRecord() const;

    MemberDecoder m_decoder{MemberMethodFilter::Zip};
    ZipReadAt m_read;
    std::uint64_t m_fileSize = 0;
    ZipLocation m_location;
    std::uint64_t m_next = 0;         // where the next central entry starts
    std::uint64_t m_entriesRead = 0;
    ZipEntry m_entry;                 // the entry being processed
    ZipMemberData m_data;             // its local header, once the member matched
    std::vector<std::uint8_t> m_scratch;

    // The raw encryption header of the member under the password check, so every attempt
    // starts from the same bytes; the keys of the accepted password.
    std::array<std::uint8_t, kZipEncryptionHeaderSize> m_rawEncryptionHeader{};
    ZipCipherKeys m_keys;
};

} // namespace varno
