// varno-cli list [--json] [--spec PATTERN] [--show-dirs] ARCHIVE
//
// Runs the catalogue reader over ARCHIVE and prints one row per member, as the archive
// manager's list shows it, then the totals and the archive's kind. --json prints one object
// with the same facts (and every field the reader fills) for scripts.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "cli/commands.hpp"
#include "cli/console.hpp"
#include "cli/json_output.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

struct MemberRow {
    std::string fileName;
    TDateTime date = 0;
    std::int64_t unpacked = 0, packed = 0;
    int ratio = 0;
    std::string method;
    int methodCode = 0;
    std::uint32_t crc = 0;
    bool encrypted = false;
    int versionMadeBy = 0, versionNeeded = 0;
    int internalAttr = 0;
    std::uint32_t externalAttr = 0;
    std::string volume;  // host form
    std::optional<std::string> comment;
    std::int64_t offset = 0;
};

struct ErrorRow {
    int code;
    std::string file, volume;
};

struct Listing {
    std::vector<MemberRow> members;
    std::vector<ErrorRow> errors;
    int files = 0;
    std::int64_t totalPacked = 0, totalUnpacked = 0;
    int totalRatio = 0;
    std::optional<std::string> archiveComment;
};

std::string trimmedKindName(TArcType kind) {
    std::string name(arcTypeDisplayName(kind));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::string twoDigits(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

// "mm-dd-yy  hh:mm", as the archive manager's list shows dates.
std::string listDate(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    return twoDigits(p.month) + "-" + twoDigits(p.day) + "-" + twoDigits(p.year) + "  " + twoDigits(p.hour) + ":" +
           twoDigits(p.minute);
}

std::string isoDate(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

// A comment on one line of the table: control characters become blanks.
std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32) c = ' ';
    return out;
}

void printText(std::ostream& out, const Listing& l, TArcType kind) {
    const bool showVolume = kind == atARJ || kind == atArjExe;
    std::vector<std::vector<std::string>> cells;
    cells.push_back({"File Name", "Date / Time", "Unpacked", "Packed", "%", "Method", "Folder", "Encrypted",
                     "Volume ID", "File Comment"});
    cells.reserve(l.members.size() + 1);
    for (const MemberRow& m : l.members) {
        std::string folder = folderPart(m.fileName);
        cells.push_back({fileNamePart(m.fileName), listDate(m.date), std::to_string(m.unpacked),
                         std::to_string(m.packed), std::to_string(m.ratio) + "%", m.method, std::move(folder),
                         m.encrypted ? "Yes" : "No", showVolume ? m.volume : std::string(),
                         m.comment ? oneLine(*m.comment) : std::string()});
    }
    // Column widths count characters, not bytes, so UTF-8 names line up.
    auto width = [](const std::string& s) {
        std::size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    constexpr std::size_t kColumns = 10;
    std::array<std::size_t, kColumns> widths{};
    for (const auto& row : cells)
        for (std::size_t i = 0; i < kColumns; ++i) widths[i] = std::max(widths[i], width(row[i]));
    // Sizes and ratio are right-aligned, the rest left-aligned; the last column is not padded.
    constexpr std::array<bool, kColumns> right{false, false, true, true, true, false, false, false, false, false};

    std::string text;
    text.reserve(cells.size() * 96);
    for (const auto& row : cells) {
        std::size_t end = kColumns;
        while (end > 1 && row[end - 1].empty()) --end;
        for (std::size_t i = 0; i < end; ++i) {
            const std::size_t pad = widths[i] - width(row[i]);
            if (i > 0) text += "  ";
            if (right[i]) text.append(pad, ' ');
            text += row[i];
            if (!right[i] && i + 1 < end) text.append(pad, ' ');
        }
        text += '\n';
    }
    text += "Files: " + std::to_string(l.files) + "  Unpacked: " + std::to_string(l.totalUnpacked) +
            "  Packed: " + std::to_string(l.totalPacked) + "  Ratio: " + std::to_string(l.totalRatio) + "%\n";
    text += "Type: " + trimmedKindName(kind) + "\n";
    if (l.archiveComment) text += "Comment: " + oneLine(*l.archiveComment) + "\n";
    out << text;
}

void printJson(std::ostream& out, const Listing& l, const std::string& archive, const TVevAR& reader) {
    std::string j;
    j.reserve(256 + l.members.size() * 400);
    j += "{\"archive\":";
    appendJsonString(j, archive);
    j += ",\"kind\":";
    appendJsonString(j, trimmedKindName(reader.ArcType()));
    j += ",\"kindCode\":" + std::to_string(static_cast<int>(reader.ArcType()));
    j += ",\"archiveStart\":" + std::to_string(reader.ArchiveStart);
    j += ",\"archiveComment\":";
    if (l.archiveComment) appendJsonString(j, *l.archiveComment);
    else j += "null";
    j += ",\"members\":[";
    bool first = true;
    for (const MemberRow& m : l.members) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "{\"name\":";
        appendJsonString(j, m.fileName);
        j += ",\"packedSize\":" + std::to_string(m.packed);
        j += ",\"unpackedSize\":" + std::to_string(m.unpacked);
        j += ",\"ratio\":" + std::to_string(m.ratio);
        j += ",\"date\":\"" + isoDate(m.date) + "\"";
        j += ",\"crc\":" + std::to_string(m.crc);
        j += ",\"encrypted\":";
        j += m.encrypted ? "true" : "false";
        j += ",\"method\":";
        appendJsonString(j, m.method);
        j += ",\"methodCode\":" + std::to_string(m.methodCode);
        j += ",\"versionMadeBy\":" + std::to_string(m.versionMadeBy);
        j += ",\"versionNeeded\":" + std::to_string(m.versionNeeded);
        j += ",\"internalAttr\":" + std::to_string(m.internalAttr);
        j += ",\"externalAttr\":" + std::to_string(m.externalAttr);
        j += ",\"volume\":";
        appendJsonString(j, m.volume);
        j += ",\"comment\":";
        if (m.comment) appendJsonString(j, *m.comment);
        else j += "null";
        j += ",\"offset\":" + std::to_string(m.offset) + "}";
    }
    j += "],\"totals\":{\"files\":" + std::to_string(l.files) + ",\"packed\":" + std::to_string(l.totalPacked) +
         ",\"unpacked\":" + std::to_string(l.totalUnpacked) + ",\"ratio\":" + std::to_string(l.totalRatio) + "}";
    j += ",\"errors\":[";
    first = true;
    for (const ErrorRow& e : l.errors) {
        if (!first) j += ",";
        first = false;
        j += "{\"code\":" + std::to_string(e.code) + ",\"text\":";
        appendJsonString(j, messageText(e.code));
        j += ",\"file\":";
        appendJsonString(j, e.file);
        j += ",\"volume\":";
        appendJsonString(j, e.volume);
        j += "}";
    }
    j += "]}\n";
    out << j;
}

} // namespace

int cmdList(Console& console, const Arguments& args) {
    bool json = false, showDirs = false;
    std::string spec = "*.*";
    std::optional<std::string> archive;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--show-dirs") showDirs = true;
        else if (a == "--spec") {
            if (i + 1 == args.size()) return console.usageError("--spec needs a pattern");
            spec = args[++i];
        } else if (a.size() > 1 && a[0] == '-') return console.usageError("unknown option '" + a + "'");
        else if (archive) return console.usageError("list takes one archive");
        else archive = a;
    }
    if (!archive || archive->empty()) return console.usageError("list needs an archive");

    std::error_code ec;
    const std::filesystem::path host = std::filesystem::absolute(*archive, ec);
    const std::string componentPath = platform::fromHostPath(ec ? *archive : host.string());
    if (!platform::fileExists(componentPath)) {
        console.error(msg::OpenError, *archive);
        return kExitArchiveError;
    }

    TVevAR reader;
    reader.SetFileSpec(spec);
    reader.SetShowBlankDirs(showDirs);
    reader.SetZipCmntBufSize(32000);
    reader.Loaded();

    Listing listing;
    reader.OnRead = [&](TZipCommon& s, std::int64_t offset, int) {
        MemberRow m;
        m.fileName = s.FileName;
        m.date = s.FileDate;
        m.unpacked = s.UnpackedSize;
        m.packed = s.PackedSize;
        m.ratio = s.Ratio;
        m.method = s.MethodName;
        m.methodCode = s.MethodCode;
        m.crc = s.FileCRC;
        m.encrypted = s.Encrypted;
        m.versionMadeBy = s.VersionMadeBy;
        m.versionNeeded = s.VersionNeeded;
        m.internalAttr = s.InternalAttr;
        m.externalAttr = s.ExternalAttr;
        m.volume = platform::toHostPath(s.VolumeName);
        m.comment = s.FileComment;
        m.offset = offset;
        listing.members.push_back(std::move(m));
    };
    reader.OnTotals = [&](TZipCommon& s, int numFiles) {
        listing.files = numFiles;
        listing.totalPacked = s.TotalPacked;
        listing.totalUnpacked = s.TotalUnpacked;
        listing.totalRatio = s.TotalRatio;
        listing.archiveComment = s.ArchiveComment;
    };
    reader.OnError = [&](TZipCommon&, const std::string& fn, const std::string& volume, int code) {
        listing.errors.push_back({code, fn, volume});
        console.error(code, fn);
    };
    // A missing volume is asked for at a terminal; without one the volume is given up.
    const bool interactive = isatty(STDIN_FILENO) != 0;
    reader.OnNextVolume = [&](TZipCommon&, std::string& dir, std::string& fn, const std::string&, bool& cancel) {
        std::optional<std::string> answer;
        if (interactive) answer = console.askLine("Volume " + fn + " not found. Folder that holds it (empty to stop): ");
        if (!answer || answer->empty()) {
            cancel = true;
            return;
        }
        dir = platform::fromHostPath(*answer);
    };

    reader.SetArchiveFile(componentPath);
    const bool ok = reader.Activate();

    if (json) printJson(console.out(), listing, *archive, reader);
    else if (ok) printText(console.out(), listing, reader.ArcType());
    if (!ok) return kExitArchiveError;
    return listing.errors.empty() ? kExitOk : kExitMemberFailed;
}

} // namespace varno::cli
