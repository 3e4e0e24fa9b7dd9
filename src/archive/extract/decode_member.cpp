// The member decoder of the ZIP and GZIP extractors.
#include "archive/extract/decode_member.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "archive/framework/component.hpp"
#include "archive/framework/messages.hpp"
#include "archive/formats/zip.hpp"

namespace varno {
namespace {

// Passes the member's packed bytes to the decoder at most one percent of them at a time and
// evaluates the progress step after each piece. The step then sees every percentage the
// byte count passes, as a byte-by-byte evaluation would, so a step of 10 is never jumped
// over however much the decoder asks for at once (it reads up to 32 KiB ahead).
class ProgressSource final : public ByteSource {
public:
    ProgressSource(ByteSource& inner, std::int64_t total, bool force, ProgressState& progress)
        : m_inner(inner),
          m_total(total),
          m_piece(static_cast<std::size_t>(std::max<std::int64_t>(total / 100, 1))),
          m_force(force),
          m_progress(progress) {}

    std::size_t read(std::span<std::uint8_t> out) override {
        const std::size_t got = m_inner.read(out.first(std::min(out.size(), m_piece)));
        if (got != 0) {
            m_done += static_cast<std::int64_t>(got);
            m_progress.report(m_force, m_total, m_done);
        }
        return got;
    }

private:
    ByteSource& m_inner;
    std::int64_t m_total;
    std::size_t m_piece;
    std::int64_t m_done = 0;
    bool m_force;
    ProgressState& m_progress;
};

std::initializer_list<unsigned> acceptedMethods(MemberMethodFilter filter) {
    static constexpr std::initializer_list<unsigned> kZip = {0, 1, 2, 3, 4, 5, 6, 8};
    static constexpr std::initializer_list<unsigned> kGzip = {0, 8};
    return filter == MemberMethodFilter::Zip ? kZip : kGzip;
}

void showMessage(TZipCommon& component, int code) { component.notify(std::string(messageText(code))); }

} // namespace

MemberDecoder::MemberDecoder(MemberMethodFilter filter)
    : m_decoders(DecoderRules::archiveManager, acceptedMethods(filter)) {}

MemberDecodeResult MemberDecoder::DecodeMember(TZipCommon& component, const MemberRecord& member,
                                               const ZipCipherKeys* keys) {
    RunIO& io = component.io();
    io.resetCrc();
    io.progress.percent = 0;

    MemberDecodeResult result;
    if (!accepts(member.method)) {
        showMessage(component, msg::UnsupportedMethod);
        result.end = MemberDecodeEnd::Unsupported;
        result.codec = CodecResult::unsupportedMethod;
        return result;
    }

    // The encryption header was read by the caller's password check.
    std::int64_t packed = member.packedSize;
    if (keys != nullptr) packed -= static_cast<std::int64_t>(kZipEncryptionHeaderSize);
    packed = std::max<std::int64_t>(packed, 0);

    LimitedSource limited(io.archive(), static_cast<std::uint64_t>(packed));
    std::optional<DecryptingSource> decrypting;
    ByteSource* source = &limited;
    if (keys != nullptr) source = &decrypting.emplace(limited, *keys);
    // Stored data reports every percent; decoded data the configured steps.
    ProgressSource measured(*source, packed, member.method == zipmethod::kStored, io.progress);

    DecodeOptions options;
    options.cancelRequested = [&component] { return component.Cancel(); };
    options.pendingOnError = PendingOnError::write;  // what was decoded stays in the file

    const DecodeOutcome outcome = m_decoders.decode(member.method, member.flags, member.unpackedSize, measured,
                                                    io.memberOutput(CrcKind::None), options);
    io.crc32 = ~outcome.crc32;
    result.codec = outcome.result;
    result.unpackedBytes = outcome.unpackedBytes;

    switch (outcome.result) {
    case CodecResult::ok:
        result.end = MemberDecodeEnd::Decoded;
        break;
    case CodecResult::cancelled:
        result.end = MemberDecodeEnd::Cancelled;
        break;
    case CodecResult::writeError:
        showMessage(component, msg::WriteError);
        result.end = MemberDecodeEnd::WriteFailed;
        break;
    case CodecResult::unsupportedMethod:
        showMessage(component, msg::UnsupportedMethod);
        result.end = MemberDecodeEnd::Unsupported;
        break;
    default: {
        // Damaged deflate data and data that simply runs out are never shown: the CRC check
        // reports the member. The older methods' own errors are shown once. More output
        // than the header announced is damage of the same kind as a bad block.
        const int code = messageCode(outcome.result);
        const bool silent = member.method == zipmethod::kDeflated || code == 0 ||
                            outcome.result == CodecResult::outputFull;
        if (silent) {
            result.end = MemberDecodeEnd::DataError;
        } else {
            showMessage(component, code);
            result.end = MemberDecodeEnd::MessageShown;
        }
        break;
    }
    }
    return result;
}

} // namespace varno
