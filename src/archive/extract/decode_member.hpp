#pragma once
// DecodeMember: the data of one ZIP or GZIP member, from the archive's current position to
// the component's output file, with its CRC-32 and progress.
//
// The extractor opens the output and positions the archive at the member's data (after the
// 12-byte encryption header when the member is encrypted) and hands over the fields of the
// member's header record; DecodeMember picks the decoder by method, feeds it through an
// optional decrypting source, writes through RunIO::WriteOutput and leaves the running CRC
// register in io().crc32, so the caller's check is `io().crcMatches(CrcKind::Crc32, crc)`.
//
// What a failure looks like to the user follows the archive manager's rules:
//   - damaged deflate data (bad block, bad code set, truncated input) stops the member
//     silently; the bytes written stay and the CRC check reports the member;
//   - the older methods' own errors (bad shrink code, stack overflow, ambiguous
//     Shannon-Fano tree), an unsupported method and a refused write are shown once through
//     the program's notification hook (the message box of the original design);
//   - nothing is thrown for bad data.
//
// Two builds exist: the ZIP extractor's decoder takes methods 0-6 and 8, the GZIP
// extractor's only 0 and 8; one class with a method filter serves both.

#include <cstdint>

#include "codecs/codec_result.hpp"
#include "codecs/zip_cipher.hpp"
#include "codecs/zip_method_decoder.hpp"

namespace varno {

class TZipCommon;

// Which methods a decoder build accepts.
enum class MemberMethodFilter {
    Zip,   // stored, shrunk, reduced 1-4, imploded, deflated
    Gzip,  // stored and deflated
};

// The fields of the member's header record the decoder reads.
struct MemberRecord {
    std::uint16_t method = 0;
    std::uint16_t flags = 0;         // general purpose flags: implode reads bits 1 and 2
    std::int64_t packedSize = 0;     // as stored: includes the 12-byte header when encrypted
    std::uint64_t unpackedSize = 0;  // ends reduced and imploded data, caps the others
};

// How decoding of a member ended, as far as the extractor has to act on it.
enum class MemberDecodeEnd {
    Decoded,       // the data ran to its end; the CRC check decides
    DataError,     // damaged data stopped the decoder; no message was shown
    MessageShown,  // the decoder's error was shown through the notification hook
    WriteFailed,   // the output refused bytes ("Error writing to file" was shown)
    Unsupported,   // the method is not one this build takes (shown); nothing was written
    Cancelled,     // Cancel was set while the member was decoded
};

struct MemberDecodeResult {
    MemberDecodeEnd end = MemberDecodeEnd::Decoded;
    CodecResult codec = CodecResult::ok;
    std::uint64_t unpackedBytes = 0;
    bool decoded() const { return end == MemberDecodeEnd::Decoded; }
};

class MemberDecoder {
public:
    explicit MemberDecoder(MemberMethodFilter filter = MemberMethodFilter::Zip);

    bool accepts(unsigned method) const { return m_decoders.accepts(method); }

    // Decodes one member of component's archive into its output (see the top of the file).
    // keys is the cipher state an accepted password check left, or null for plain data.
    MemberDecodeResult DecodeMember(TZipCommon& component, const MemberRecord& member,
                                    const ZipCipherKeys* keys);

private:
    // The decoders' buffers are made on first use and kept for the run.
    ZipMethodDecoder m_decoders;
};

} // namespace varno
