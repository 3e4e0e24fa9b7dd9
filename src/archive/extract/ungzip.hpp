#pragma once
// TUnGZIP: the extractor of GZIP files and of the older single-file compressors sharing
// their 0x1F lead byte (`compress` .Z, `pack`, SCO's LZH).
//
// A file holds one member as the listing shows it, named as the GZIP walker names it: the
// stored name (without folders), or the file's own name with its last extension dropped
// ("data.tar.gz" gives "data.tar", which then opens as a TAR archive). Its data is:
//   - GZIP: every member of the file in turn, each header read with all its optional fields
//     (extra field skipped, header CRC checked), each inflated and checked against its own
//     trailer (CRC-32 and size modulo 2^32); the output is their concatenation, as gzip -d
//     gives it. Bytes after the last member that do not start another one are ignored,
//     as gzip -d ignores trailing garbage;
//   - compress: the dynamic LZW stream up to the end of the file;
//   - pack: the stored Huffman code and its data, ending at the stored size;
//   - SCO's LZH: -lh5- blocks up to the block that declares no codes.
// None of the older formats stores a check value: a stream that decodes cleanly passes.
// Freeze files (1F 9E without deflate), which no peer decodes, are refused as an
// unsupported method before any output file is created.

#include <cstdint>
#include <memory>

#include "archive/formats/gzip.hpp"
#include "archive/framework/component.hpp"
#include "codecs/inflate.hpp"
#include "codecs/lzh_static.hpp"
#include "codecs/lzw_dynamic.hpp"
#include "codecs/unix_compress.hpp"
#include "codecs/unpack.hpp"

namespace varno {

class TUnGZIP : public TUnBase {
public:
    TUnGZIP();

protected:
    bool servesKind(TArcType kind) const override;
    // Each GZIP member checks its own CRC-32 inside decodeMember; the older formats have none.
    CrcKind memberCrcKind() const override { return CrcKind::None; }
    void locateFirstHeader() override;
    bool readNextHeader(MemberHeader& header) override;
    bool canDecode(const MemberHeader& header) override;
    void decodeMember(const MemberHeader& header) override;

private:
    void decodeGzipMembers();
    DecodeOptions decodeOptions() const;

    gzip::Kind m_kind = gzip::Kind::Other;
    std::int64_t m_start = 0;     // 0-based offset of the first member
    std::int64_t m_fileSize = 0;
    bool m_walked = false;        // the file's one member was handed out
    std::unique_ptr<InflateState> m_inflate;
    std::unique_ptr<LzwState> m_lzw;
    std::unique_ptr<UnpackState> m_unpack;
    std::unique_ptr<LzhState> m_lzh;
};

} // namespace varno
