#pragma once
// Shared by the catalogue walker fuzz targets: runs one kind's walker over the input held in
// memory. The first input byte picks where the input splits into two volumes (for the kinds
// that walk on into next volumes or cabinets); every next volume asked for opens the second
// part, at most a few times, so volume chains are fuzzed as well. A walk must end, and any
// exception other than the run's own E_RAISE is a fault.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/framework/messages.hpp"

namespace varno::fuzz {

class MemoryWalkContext final : public CatalogueContext {
public:
    MemoryWalkContext(TArcType kind, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                      std::string path)
        : m_kind(kind), m_first(first), m_second(second), m_current(first), m_path(std::move(path)) {}

    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= m_current.size()) return 0;
        const std::size_t at = static_cast<std::size_t>(offset);
        const std::size_t n = std::min(out.size(), m_current.size() - at);
        if (n != 0) std::memcpy(out.data(), m_current.data() + at, n);
        return n;
    }
    std::int64_t volumeSize() const override { return static_cast<std::int64_t>(m_current.size()); }
    TArcType kind() const override { return m_kind; }
    std::int64_t archiveStart() const override { return 1; }
    std::int64_t embeddedZipOffset() const override { return 0; }
    const std::string& archiveFile() const override { return m_path; }
    int memberCount() const override { return m_members; }
    void setArchiveComment(std::string) override {}
    void reportMember(const CatalogueEntry& e) override {
        ++m_members;
        // Touch every field the reader copies, so a bad value shows under the sanitizers.
        m_checksum += e.fileName.size() + static_cast<std::size_t>(e.packedSize) + e.fileCrc;
    }
    void reportError(int, const std::string&, const std::string&) override {}
    [[noreturn]] void raiseError(int code, const std::string&, const std::string&) override { throw E_RAISE(code); }
    bool askNextVolume(std::string&, std::string&, const std::string&) override { return false; }
    bool openVolume(const std::string&) override {
        if (++m_opened > 4) return false;
        m_current = m_second;
        return true;
    }
    void setVolumeName(const std::string&) override {}

private:
    TArcType m_kind;
    std::span<const std::uint8_t> m_first, m_second, m_current;
    std::string m_path;
    int m_members = 0;
    int m_opened = 0;
    std::size_t m_checksum = 0;
};

inline void walkInput(TArcType kind, const char* path, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    const std::size_t split = std::min<std::size_t>(input.size(), static_cast<std::size_t>(data[0]) * 64);
    const std::span<const std::uint8_t> first = split == 0 ? input : input.first(split);
    const std::span<const std::uint8_t> second = split == 0 ? input : input.subspan(split);
    MemoryWalkContext ctx(kind, first, second, path);
    std::unique_ptr<CatalogueWalker> walker = makeCatalogueWalker(kind);
    WalkPosition walk;
    try {
        runCatalogueWalk(*walker, ctx, walk, {});
    } catch (const E_RAISE&) {
    }
}

} // namespace varno::fuzz
