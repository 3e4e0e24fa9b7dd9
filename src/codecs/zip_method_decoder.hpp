#pragma once
// One entry point for the data of a ZIP (or GZIP) member: picks the decoder by method
// number, with the rules of the program that asks.
//
//   ZipMethodDecoder decoders(DecoderRules::archiveManager);   // one per run
//   LimitedSource packed(archive, packedSize);                  // or a decrypting source
//   DecodeOutcome r = decoders.decode(method, gpFlags, unpackedSize, packed, sink, options);
//   if (!r.ok() || r.crc32 != storedCrc) ...                    // messageCode(r.result)
//
// Methods: 0 stored, 1 shrunk, 2..5 reduced, 6 imploded, 8 deflated; anything else, or a
// method outside `accepted` (the GZIP build takes 0 and 8 only), gives unsupportedMethod
// without reading or writing anything.

#include "codecs/explode.hpp"
#include "codecs/inflate.hpp"
#include "codecs/unreduce.hpp"
#include "codecs/unshrink.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace varno {

enum class DecoderRules { archiveManager, zipEngine };

class ZipMethodDecoder {
public:
    explicit ZipMethodDecoder(DecoderRules rules, std::initializer_list<unsigned> accepted = {0, 1, 2, 3, 4, 5, 6, 8});

    bool accepts(unsigned method) const;
    // unpackedSize ends reduced and imploded data and caps the others (kUnknownSize: no cap;
    // reduced and imploded data then run until their input ends).
    DecodeOutcome decode(unsigned method, std::uint16_t generalPurposeFlags, std::uint64_t unpackedSize,
                         ByteSource& source, ByteSink& sink, const DecodeOptions& options);

private:
    DecodeOutcome copyStored(ByteSource& source, ByteSink& sink, std::uint64_t unpackedSize,
                             const DecodeOptions& options);

    DecoderRules m_rules;
    std::vector<unsigned> m_accepted;
    // Each decoder's buffers are made on first use and kept for the run.
    std::unique_ptr<InflateState> m_inflate;
    std::unique_ptr<UnshrinkState> m_unshrink;
    std::unique_ptr<UnreduceState> m_unreduce;
    std::unique_ptr<ExplodeState> m_explode;
};

} // namespace varno
