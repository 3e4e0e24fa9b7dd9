/*
 * Reads come from byte vectors in a map, always from the key in m_current; the constructor sets
 * that key to the archive path, and openVolume only moves it to another key the map holds. Each
 * report from the walker is appended to a public vector or string, so a test runs walk once and
 * then inspects members, errors, asked, reads and the comment fields. raiseError records its error
 * before throwing, and walk catches that throw, so a fatal stop still leaves its entry behind.
 */
#pragma once
// A CatalogueContext over archives held in memory, recording what a walker reports.
// Volumes are keyed by their component path; the walk starts in `archivePath`.

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "archive/catalogue/catalogue_walker.hpp"
#include "archive/registry/registry.hpp"
#include "archive/framework/messages.hpp"

namespace varno::testing {

// raised is true only for entries from raiseError, whose throw ends the walk; entries from
// reportError leave it false.
struct ReportedError {
    int code;
    std::string path;
    std::string volumeId;
    bool raised;
};

class MemoryCatalogue final : public CatalogueContext {
public:
    MemoryCatalogue(TArcType kind, std::vector<std::uint8_t> archive, std::string archivePath = "\\t\\A.ARJ")
        : m_kind(kind), m_archivePath(std::move(archivePath)) {
        volumes[m_archivePath] = std::move(archive);
        m_current = m_archivePath;
    }

    // Every call is counted in reads, including calls that copy nothing. An offset below zero, or
    // at or past the end, returns 0. Otherwise the copy is cut to what remains: a 16-byte read at
    // offset 1020 of a 1024-byte volume copies and returns 4.
    std::size_t readAt(std::int64_t offset, std::span<std::uint8_t> out) override {
        ++reads;
        const std::vector<std::uint8_t>& v = volumes.at(m_current);
        if (offset < 0 || offset >= static_cast<std::int64_t>(v.size())) return 0;
        const std::size_t n = std::min(out.size(), v.size() - static_cast<std::size_t>(offset));
        if (n != 0) std::memcpy(out.data(), v.data() + offset, n);
        return n;
    }
    std::int64_t volumeSize() const override { return static_cast<std::int64_t>(volumes.at(m_current).size()); }
    TArcType kind() const override { return m_kind; }
    std::int64_t archiveStart() const override { return start; }
    std::int64_t embeddedZipOffset() const override { return embeddedZip; }
    const std::string& archiveFile() const override { return m_archivePath; }
    int memberCount() const override { return static_cast<int>(members.size()); }
    void setArchiveComment(std::string text) override { archiveComment = std::move(text); }
    void reportMember(const CatalogueEntry& entry) override { members.push_back(entry); }
    void reportError(int code, const std::string& path, const std::string& volumeId) override {
        errors.push_back({code, path, volumeId, false});
    }
    [[noreturn]] void raiseError(int code, const std::string& path, const std::string& volumeId) override {
        errors.push_back({code, path, volumeId, true});
        throw E_RAISE(code);
    }
    // Logs the volume id and answers only whether the map holds dir plus name, or name alone; dir
    // and name are left as they were given.
    bool askNextVolume(std::string& dir, std::string& name, const std::string& volumeId) override {
        asked.push_back(volumeId);
        return volumes.count(dir + name) != 0 || volumes.count(name) != 0;
    }
    // An unknown path leaves the current volume unchanged.
    bool openVolume(const std::string& path) override {
        if (!volumes.count(path)) return false;
        m_current = path;
        return true;
    }
    void setVolumeName(const std::string& path) override { volumeName = path; }

    // Runs the whole walk of kind; returns false when it ended by E_RAISE.
    bool walk() {
        // A kind with no walker makes walk return false with nothing recorded.
        auto walker = makeCatalogueWalker(m_kind);
        if (!walker) return false;
        try {
            // position is public so a test can set where the walk starts before calling walk.
            runCatalogueWalk(*walker, *this, position, {});
        } catch (const E_RAISE&) {
            return false;
        }
        return true;
    }

    std::map<std::string, std::vector<std::uint8_t>> volumes;
    // archiveStart and embeddedZipOffset return these fields as they are, so a test sets them
    // before calling walk.
    std::int64_t start = 1;
    std::int64_t embeddedZip = 0;
    std::vector<CatalogueEntry> members;
    std::vector<ReportedError> errors;
    std::vector<std::string> asked;
    std::string archiveComment, volumeName;
    WalkPosition position;
    long reads = 0;

private:
    TArcType m_kind;
    std::string m_archivePath;
    std::string m_current;
};

} // namespace varno::testing
