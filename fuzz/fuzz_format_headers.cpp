// libFuzzer target: the ARJ, LHA, ARC/PAK and ZOO format units. Build: see fuzz/README.md.
// The first input byte picks the format, the rest is the archive. Every header the unit
// reads is walked as an extractor would walk it, names included; a walk stops at the first
// header that is not read or does not move forward. Beyond that, AddressSanitizer and UBSan
// judge.

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/formats/arc.hpp"
#include "archive/formats/arj.hpp"
#include "archive/formats/lha.hpp"
#include "archive/formats/zoo.hpp"

namespace {

using varno::MemoryBytes;

void walkArj(MemoryBytes& in) {
    const std::optional<std::int64_t> main =
        varno::arj::findMainHeader(in, 0, varno::arj::mainHeaderScanEnd(in.volumeSize(), 1, true));
    std::int64_t pos = main.value_or(0);
    for (bool first = true;; first = false) {
        const varno::arj::ReadResult r = varno::arj::readHeader(in, pos);
        if (!r.ok()) return;
        (void)r.header.name();
        (void)r.header.comment();
        const std::int64_t next = first ? r.header.dataOffset : r.header.nextHeaderOffset();
        if (next <= pos) return;
        pos = next;
    }
}

void walkLha(MemoryBytes& in) {
    for (std::int64_t pos = 0;;) {
        const varno::lha::ReadResult r = varno::lha::readHeader(in, pos);
        if (!r.ok()) return;
        (void)r.header.name();
        if (r.header.nextHeaderOffset <= pos || r.header.dataOffset < pos) __builtin_trap();
        pos = r.header.nextHeaderOffset;
    }
}

void walkArc(MemoryBytes& in, varno::arc::Rules rules) {
    varno::arc::FolderPath folders;
    for (std::int64_t pos = 0;;) {
        const varno::arc::ReadResult r = varno::arc::readHeader(in, pos, rules);
        if (!r.ok()) return;
        (void)folders.pathOf(r.header);
        folders.follow(r.header);
        if (r.header.nextHeaderOffset <= pos) __builtin_trap();
        pos = r.header.nextHeaderOffset;
    }
}

void walkZoo(MemoryBytes& in) {
    const varno::zoo::ArchiveHeader a = varno::zoo::readArchiveHeader(in, 0);
    (void)varno::zoo::readComment(in, a.commentOffset, a.commentLength);
    for (std::int64_t pos = a.firstEntryOffset;;) {
        const varno::zoo::EntryResult r = varno::zoo::readEntry(in, pos);
        if (!r.ok() || r.entry.endsChain()) return;
        (void)r.entry.name();
        (void)varno::zoo::readComment(in, r.entry.commentOffset, r.entry.commentLength);
        const std::int64_t next = static_cast<std::int32_t>(r.entry.nextEntryOffset);
        if (next <= pos) return;
        pos = next;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    MemoryBytes in(std::span<const std::uint8_t>(data + 1, size - 1));
    switch (data[0] % 5) {
    case 0: walkArj(in); break;
    case 1: walkLha(in); break;
    case 2: walkArc(in, varno::arc::Rules::Arc); break;
    case 3: walkArc(in, varno::arc::Rules::Pak); break;
    default: walkZoo(in); break;
    }
    return 0;
}
