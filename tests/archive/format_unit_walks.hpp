/*
 * Provides one walk per archive family that starts at a given offset, follows header links and
 * fills a UnitWalk with the members reported and any faults found. ARJ and ZOO first read an
 * archive-level header whose failure ends the walk with a single fault. Every walk reads a header,
 * checks it, bounds its data through checkData, records the member, then moves on. A walk stops at
 * the family's end marker, at a header that does not read Ok, or at a next offset that does not
 * move past the current one. The walks keep no state between calls.
 */
#pragma once
// Walks over a whole archive through the format units alone (no walker, no component), as
// an extractor will read them: the members each unit reports, and the facts an intact
// archive must satisfy (header checks that pass, data inside the volume). A walk stops at
// the first header that is not Ok or does not move forward, so damaged input always ends.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/formats/arc.hpp"
#include "archive/formats/arj.hpp"
#include "archive/formats/lha.hpp"
#include "archive/formats/zoo.hpp"

namespace varno::testing {

// One member as a walk reports it; only the name, original size and folder flag are kept.
struct UnitMember {
    std::string name;  // component form
    std::int64_t originalSize = 0;
    // True when the header marks a folder: isFolder for ARJ, isFolderEntry for LHA, opensFolder
    // for ARC. ZOO members always leave it false.
    bool folder = false;
};

struct UnitWalk {
    std::vector<UnitMember> members;
    // Each entry names the member or the offset it concerns; a walk that reads no header at all
    // still adds one fault.
    std::vector<std::string> faults;  // what an intact archive must not show
};

// Adds a fault when the range [dataOffset, dataOffset + packed) is negative or ends past
// volumeSize. For example, offset 100 with 50 packed bytes in a 120-byte volume ends at 150 > 120
// and is reported. A range ending exactly at the volume end passes.
inline void checkData(UnitWalk& w, ArchiveBytes& in, const std::string& name, std::int64_t dataOffset,
                      std::int64_t packed) {
    if (dataOffset < 0 || packed < 0 || dataOffset + packed > in.volumeSize())
        w.faults.push_back(name + ": data outside the volume");
}

inline UnitWalk walkArj(ArchiveBytes& in, std::int64_t mainHeader) {
    UnitWalk w;
    // Without a main header no member offset is known, so the walk ends here.
    const arj::ReadResult main = arj::readHeader(in, mainHeader);
    if (!main.ok()) {
        w.faults.push_back("no main header");
        return w;
    }
    if (!main.header.headerCrcMatches) w.faults.push_back("main header CRC");
    if (main.header.fileType != arj::kMainHeader) w.faults.push_back("main header file type");
    // The first member header is read from the main header's dataOffset, not from the offset just
    // after the main header's fixed part.
    std::int64_t pos = main.header.dataOffset;
    for (;;) {
        const arj::ReadResult r = arj::readHeader(in, pos);
        // End of archive is the normal stop and adds no fault.
        if (r.status == arj::ReadStatus::EndOfArchive) break;
        if (!r.ok()) {
            w.faults.push_back("header at " + std::to_string(pos) + " not read");
            break;
        }
        const arj::Header& h = r.header;
        if (!h.headerCrcMatches) w.faults.push_back(h.name() + ": header CRC");
        checkData(w, in, h.name(), h.dataOffset, h.packedSize);
        w.members.push_back({h.name(), h.originalSize, h.isFolder()});
        // A next offset at or before pos could revisit a header or loop. Stopping there makes pos
        // strictly increase, so damaged links always end the walk.
        if (h.nextHeaderOffset() <= pos) break;
        pos = h.nextHeaderOffset();
    }
    return w;
}

inline UnitWalk walkLha(ArchiveBytes& in, std::int64_t start) {
    UnitWalk w;
    std::int64_t pos = start;
    // The loop runs only while a fixed-size header still fits. Trailing bytes shorter than
    // lha::kFixedSize end the walk without a fault.
    while (pos + lha::kFixedSize <= in.volumeSize()) {
        const lha::ReadResult r = lha::readHeader(in, pos);
        if (r.status == lha::ReadStatus::EndOfArchive) break;
        if (!r.ok()) {
            w.faults.push_back("header at " + std::to_string(pos) + " not read");
            break;
        }
        const lha::Header& h = r.header;
        if (h.checksumMatches == false) w.faults.push_back(h.name() + ": header checksum");
        checkData(w, in, h.name(), h.dataOffset, h.packedSize);
        w.members.push_back({h.name(), h.originalSize, h.isFolderEntry()});
        if (h.nextHeaderOffset <= pos) break;
        pos = h.nextHeaderOffset;
    }
    return w;
}

inline UnitWalk walkArc(ArchiveBytes& in, std::int64_t start, arc::Rules rules) {
    UnitWalk w;
    // Carries the open folder state across headers. pathOf runs before follow, so each name is
    // resolved against the state left by the earlier headers.
    arc::FolderPath folders;
    std::int64_t pos = start;
    for (;;) {
        const arc::ReadResult r = arc::readHeader(in, pos, rules);
        if (r.status == arc::ReadStatus::EndOfArchive) break;
        if (!r.ok()) {
            w.faults.push_back("header at " + std::to_string(pos) + " not read");
            break;
        }
        const arc::Header& h = r.header;
        // A closing header yields no member. A folder-opening header is listed with folder set,
        // but it has no data to bound.
        if (!h.closesFolder) {
            const std::string name = folders.pathOf(h);
            if (!h.opensFolder) checkData(w, in, name, h.dataOffset, h.packedSize);
            w.members.push_back({name, h.originalSize, h.opensFolder});
        }
        folders.follow(h);
        if (h.nextHeaderOffset <= pos) break;
        pos = h.nextHeaderOffset;
    }
    return w;
}

inline UnitWalk walkZoo(ArchiveBytes& in, std::int64_t start) {
    UnitWalk w;
    // The archive header must be complete, carry its tag and have consistent offsets before
    // firstEntryOffset is trusted.
    const zoo::ArchiveHeader a = zoo::readArchiveHeader(in, start);
    if (!a.complete() || !a.tagMatches() || !a.offsetsAgree()) {
        w.faults.push_back("archive header");
        return w;
    }
    std::int64_t pos = a.firstEntryOffset;
    for (;;) {
        const zoo::EntryResult r = zoo::readEntry(in, pos);
        if (!r.ok()) {
            w.faults.push_back("entry at " + std::to_string(pos) + " not read");
            break;
        }
        const zoo::Entry& e = r.entry;
        // The end-of-chain entry reads Ok but yields no member.
        if (e.endsChain()) break;
        // Deleted entries are not listed, but their link is still followed.
        if (!e.deleted) {
            checkData(w, in, e.name(), e.dataOffset, e.packedSize);
            w.members.push_back({e.name(), e.originalSize, false});
        }
        // The link is read as signed 32 bits, so a value with the top bit set turns negative and
        // stops the walk below. For example, 0xFFFFFFFF becomes -1.
        const std::int64_t next = static_cast<std::int32_t>(e.nextEntryOffset);
        if (next <= pos) break;
        pos = next;
    }
    return w;
}

} // namespace varno::testing
