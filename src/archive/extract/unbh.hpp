#pragma once
// TUnBH: the extractor of BH archives and their self-extracting programs.
//
// It runs the shared extraction template (TUnBase::ExtractArchive) and supplies the BH
// steps: member headers are read through the BH format unit (archive/formats/bh), the
// code the catalogue walker and the writer use too; stored members are copied, fused
// members go to the static-Huffman LZH decoder (13 dictionary bits, 4 position bits), with
// the traditional ZIP cipher undone first for encrypted ones. Data are checked with the
// CRC-32 register the header keeps.
//
// Passwords: the 12-byte encryption header only tells whether a password fits; the data
// of a fused member are deciphered with keys made from the password alone. Stored members
// of an encrypted run are plain (the header is checked all the same). An encrypted member
// that fails its CRC check is tried with the remaining passwords before it fails (one
// wrong password in 256 passes the header check).
//
// Failures: a member whose file cannot be made (25134) or whose data are damaged fails
// alone and the run goes on; a header whose name or data reach past the end of the file
// ends the run (25108), as nothing after it can be trusted.

#include <cstdint>

#include "archive/formats/bh.hpp"
#include "archive/framework/component.hpp"
#include "codecs/lzh_static.hpp"
#include "codecs/zip_cipher.hpp"

namespace varno {

class TUnBH : public TUnBase {
public:
    TUnBH();

protected:
    bool servesKind(TArcType kind) const override;
    CrcKind memberCrcKind() const override { return CrcKind::Crc32; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;
    bool checkPassword(const MemberHeader& header, const std::string& password, PasswordSource from) override;

private:
    void fillEntryFields(const bh::MemberHeader& h);

    std::int64_t m_next = 0;  // offset of the next member header
    bh::MemberHeader m_member;  // the member being processed
    ZipCipherKeys m_keys;       // made from the password that opened it
    LzhState m_lzh;             // reused by every fused member of the run
};

} // namespace varno
