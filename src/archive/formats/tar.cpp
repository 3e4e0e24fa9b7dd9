// TAR headers, long names and pax records (see tar.hpp for the layout).
#include "archive/formats/tar.hpp"

#include <array>
#include <limits>

namespace varno::tar {
namespace {

// Sizes and times past this are damage; it leaves room for offset arithmetic in int64.
constexpr std::int64_t kMaxNumber = std::int64_t{1} << 62;
// Long-name and pax headers describe one member; anything larger is not a name.
constexpr std::int64_t kMaxMetaData = static_cast<std::int64_t>(formats::kMaxRecordBytes);
// Meta headers in front of one member; a chain longer than this is a loop of damage.
constexpr int kMaxMetaHeaders = 64;

// Reads up to the first zero or to the field's end, since a name that fills its whole field has no
// terminator.
std::string fieldText(std::span<const std::uint8_t> block, std::size_t at, std::size_t size) {
    std::string out;
    for (std::size_t i = at; i < at + size && block[i] != 0; ++i) out.push_back(static_cast<char>(block[i]));
    return out;
}

// Rounds the data up to whole blocks: size 0 adds nothing, and a size one byte past a whole number
// of blocks adds one more block.
std::int64_t paddedEnd(std::int64_t dataOffset, std::int64_t size) {
    const std::int64_t blocks = size / kBlockSize + (size % kBlockSize != 0 ? 1 : 0);
    return dataOffset + blocks * kBlockSize;
}

// Parses pax decimals: an optional minus, then digits, with anything after a '.' ignored, so
// "12.75" reads as 12 and "-3.5" as -3. Empty text, a lone '-', other characters, or a value
// reaching 2^62 give nullopt.
std::optional<std::int64_t> decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c == '.') break;  // a fraction of a second
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value >= kMaxNumber) return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

// Reads octal text or base-256. Octal skips leading spaces and stops at a space or zero, so
// "0000644 " reads as 420. Base-256 rejects a value before shifting could take it past 2^62.
std::optional<std::int64_t> numericField(std::span<const std::uint8_t> field) {
    if (field.empty()) return std::nullopt;
    if ((field[0] & 0x80) != 0) {
        // Base-256: the rest of the first byte and the following bytes, big-endian. A set
        // sign bit (0xFF first) is a negative number, which no size or listing time needs.
        if (field[0] == 0xFF) return std::nullopt;
        std::uint64_t value = field[0] & 0x7F;
        for (std::size_t i = 1; i < field.size(); ++i) {
            if (value > static_cast<std::uint64_t>(kMaxNumber) >> 8) return std::nullopt;
            value = value << 8 | field[i];
        }
        if (value >= static_cast<std::uint64_t>(kMaxNumber)) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    // An empty field is 0, as every tar reads it.
    std::int64_t value = 0;
    for (; i < field.size(); ++i) {
        const std::uint8_t c = field[i];
        if (c == ' ' || c == 0) break;
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + (c - '0');
        if (value >= kMaxNumber) return std::nullopt;
    }
    return value;
}

// Sums the block's bytes as unsigned values, counting the eight checksum bytes as spaces, because
// tar computes the stored sum before those bytes are written.
std::int64_t blockChecksum(std::span<const std::uint8_t> block) {
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBlockSize) && i < block.size(); ++i)
        sum += (i >= kChecksumAt && i < kChecksumAt + kChecksumSize) ? ' ' : block[i];
    return sum;
}

// Accepts the unsigned sum or, failing that, a sum that takes each byte as signed, where byte 0xE9
// adds -23 instead of 233. A short block or an unreadable stored value fails.
bool checksumMatches(std::span<const std::uint8_t> block) {
    if (block.size() < static_cast<std::size_t>(kBlockSize)) return false;
    const std::optional<std::int64_t> stored = numericField(block.subspan(kChecksumAt, kChecksumSize));
    if (!stored) return false;
    if (*stored == blockChecksum(block)) return true;
    std::int64_t signedSum = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kBlockSize); ++i)
        signedSum += (i >= kChecksumAt && i < kChecksumAt + kChecksumSize) ? ' ' : static_cast<std::int8_t>(block[i]);
    return *stored == signedSum;
}

// Used by readEntry, where a single all-zero block is enough to report the end of the archive.
bool isZeroBlock(std::span<const std::uint8_t> block) {
    for (std::uint8_t b : block)
        if (b != 0) return false;
    return true;
}

// Unreadable size and time become -1, and mode and checksum become 0, so the caller decides. Only
// a POSIX header ("ustar" then a zero) joins the prefix onto the name; GNU headers ("ustar  ")
// keep the name alone. Owner names are read only for these two kinds.
std::optional<Header> decodeHeader(std::span<const std::uint8_t> block) {
    if (block.size() < static_cast<std::size_t>(kBlockSize)) return std::nullopt;
    Header h;
    const std::string magic = fieldText(block, kMagicAt, 8);
    h.posix = block[kMagicAt + 5] == 0 && magic == "ustar";
    h.gnu = magic == "ustar  ";
    h.name = fieldText(block, kNameAt, kNameSize);
    if (h.posix) {
        const std::string prefix = fieldText(block, kPrefixAt, kPrefixSize);
        if (!prefix.empty()) h.name = prefix + "/" + h.name;
    }
    h.linkName = fieldText(block, kLinkAt, kLinkSize);
    h.mode = static_cast<std::uint32_t>(numericField(block.subspan(kModeAt, 8)).value_or(0) & 07777777);
    h.size = numericField(block.subspan(kSizeAt, kSizeSize)).value_or(-1);
    h.mtime = numericField(block.subspan(kMtimeAt, kMtimeSize)).value_or(-1);
    h.storedChecksum = static_cast<std::uint32_t>(numericField(block.subspan(kChecksumAt, kChecksumSize)).value_or(0));
    h.type = static_cast<char>(block[kTypeAt]);
    if (h.posix || h.gnu) {
        h.userName = fieldText(block, kUserNameAt, kOwnerNameSize);
        h.groupName = fieldText(block, kGroupNameAt, kOwnerNameSize);
    }
    return h;
}

// Records are "length key=value\n", and the length counts the whole record, its own digits
// included: "18 path=abc/d.txt\n" is 18 bytes and gives path abc/d.txt. Parsing stops at the first
// malformed record and keeps those before it. Unknown keys are skipped, and a negative size is
// ignored.
PaxRecords parsePaxRecords(std::string_view data) {
    PaxRecords r;
    while (!data.empty()) {
        const std::size_t space = data.find(' ');
        // A length of more than 20 digits cannot be valid, so parsing stops.
        if (space == std::string_view::npos || space == 0 || space > 20) break;
        const std::optional<std::int64_t> length = decimal(data.substr(0, space));
        if (!length || *length <= static_cast<std::int64_t>(space) + 1 ||
            *length > static_cast<std::int64_t>(data.size()))
            break;
        const std::string_view record = data.substr(space + 1, static_cast<std::size_t>(*length) - space - 1);
        data.remove_prefix(static_cast<std::size_t>(*length));
        if (record.empty() || record.back() != '\n') break;
        const std::size_t eq = record.find('=');
        if (eq == std::string_view::npos) break;
        const std::string_view key = record.substr(0, eq);
        const std::string_view value = record.substr(eq + 1, record.size() - eq - 2);
        if (key == "path") {
            r.path = std::string(value);
        } else if (key == "linkpath") {
            r.linkPath = std::string(value);
        } else if (key == "size") {
            if (const auto v = decimal(value); v && *v >= 0) r.size = v;
        } else if (key == "mtime") {
            if (const auto v = decimal(value)) r.mtime = v;
        }
    }
    return r;
}

// Old tars mark folders as regular files whose name ends in '/'.
bool Entry::isFolder() const {
    if (header.type == type::kDirectory || header.type == type::kGnuDumpDir) return true;
    return (header.type == type::kRegular || header.type == type::kRegularOld) && !name.empty() &&
           name.back() == '/';
}

bool Entry::isRegularFile() const {
    return (header.type == type::kRegular || header.type == type::kRegularOld || header.type == type::kContiguous) &&
           !isFolder();
}

// Reads meta headers (GNU long names and links, pax) until it reaches a member header, then
// applies them. Pax values win over GNU long names, which win over the header's own fields. A
// short read leaves Truncated. A zero block or an empty member name gives EndOfArchive. A bad
// checksum, a bad size or a chain of more than 64 meta headers gives BadHeader. The next call
// starts at e.nextOffset.
EntryResult readEntry(const formats::ReadAt& readAt, std::int64_t offset) {
    EntryResult result;
    Entry& e = result.entry;
    e.headerOffset = offset;
    std::optional<std::string> longName, longLink;
    PaxRecords pax;
    std::array<std::uint8_t, kBlockSize> block{};
    for (int meta = 0;; ++meta) {
        if (offset < 0 || readAt(offset, block) < block.size()) return result;  // Truncated
        if (isZeroBlock(block)) {
            result.status = EntryStatus::EndOfArchive;
            return result;
        }
        if (!checksumMatches(block) || meta > kMaxMetaHeaders) {
            result.status = EntryStatus::BadHeader;
            return result;
        }
        std::optional<Header> h = decodeHeader(block);
        if (h->size < 0 || h->size >= kMaxNumber) {
            result.status = EntryStatus::BadHeader;
            return result;
        }
        const std::int64_t dataOffset = offset + kBlockSize;
        const bool isMeta = h->type == type::kGnuLongName || h->type == type::kGnuLongLink ||
                            h->type == type::kPaxHeader || h->type == type::kPaxGlobal;
        if (!isMeta) {
            e.header = std::move(*h);
            e.memberHeaderOffset = offset;
            e.dataOffset = dataOffset;
            e.size = pax.size.value_or(e.header.size);
            e.mtime = pax.mtime.value_or(e.header.mtime);
            e.name = pax.path ? *pax.path : longName ? *longName : e.header.name;
            e.linkName = pax.linkPath ? *pax.linkPath : longLink ? *longLink : e.header.linkName;
            // Hard links and folders carry no data whatever a pax size says; their size
            // field is what moves the walk.
            e.nextOffset = paddedEnd(dataOffset, e.size);
            if (e.name.empty()) {
                result.status = EntryStatus::EndOfArchive;
                return result;
            }
            result.status = EntryStatus::Ok;
            return result;
        }
        // A global pax header's data is skipped; its values are not applied to this member.
        if (h->type != type::kPaxGlobal) {
            if (h->size > kMaxMetaData) {
                result.status = EntryStatus::BadHeader;
                return result;
            }
            const std::vector<std::uint8_t> data = formats::readBytes(readAt, dataOffset, static_cast<std::size_t>(h->size));
            if (static_cast<std::int64_t>(data.size()) < h->size) return result;  // Truncated
            const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
            // A later pax header replaces only the keys it contains.
            if (h->type == type::kPaxHeader) {
                const PaxRecords r = parsePaxRecords(text);
                if (r.path) pax.path = r.path;
                if (r.linkPath) pax.linkPath = r.linkPath;
                if (r.size) pax.size = r.size;
                if (r.mtime) pax.mtime = r.mtime;
            } else {
                // A GNU long name or link ends at its first zero.
                const std::string_view value = text.substr(0, text.find('\0'));
                (h->type == type::kGnuLongName ? longName : longLink) = std::string(value);
            }
        }
        // The next header follows this meta header's padded data.
        offset = paddedEnd(dataOffset, h->size);
    }
}

} // namespace varno::tar
