// varno-cli list [--json] [--spec PATTERN] [--show-dirs] ARCHIVE
//
// Runs the catalogue reader over ARCHIVE and prints one row per member, as the archive
// manager's list shows it, then the totals and the archive's kind. --json prints one object
// with the same facts (and every field the reader fills) for scripts.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive/catalogue/vevar.hpp"
#include "archive/framework/helpers.hpp"
#include "archive/framework/messages.hpp"
#include "archive/registry/registry.hpp"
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

// "mm-dd-yy  hh:mm", as the archive manager's list shows dates.
std::string listDate(TDateTime value) {
    const DateTimeParts p = platform::decodeDateTime(value);
    std::string text = "00-00-00  00:00";
    auto put = [&text](std::size_t at, int v) {
        v = (v % 100 + 100) % 100;
        text[at] = static_cast<char>('0' + v / 10);
        text[at + 1] = static_cast<char>('0' + v % 10);
    };
    put(0, p.month);
    put(3, p.day);
    put(6, p.year);
    put(10, p.hour);
    put(13, p.minute);
    return text;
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

// Characters, not bytes, so UTF-8 names line up.
std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void printText(std::ostream& out, const Listing& l, TArcType kind) {
    const bool showVolume = kind == atARJ || kind == atArjExe;
    struct Cells {
        std::string_view name, folder;
        std::string date, unpacked, packed, ratio, comment;
    };
    // The header row, then one row per member; columns in the archive manager's order.
    static constexpr std::array<std::string_view, 10> kHeader{
        "File Name", "Date / Time", "Unpacked", "Packed", "%", "Method", "Folder", "Encrypted", "Volume ID",
        "File Comment"};
    std::vector<Cells> rows;
    rows.reserve(l.members.size());
    std::array<std::size_t, 10> widths{};
    for (std::size_t i = 0; i < kHeader.size(); ++i) widths[i] = kHeader[i].size();
    for (const MemberRow& m : l.members) {
        Cells c;
        const std::string_view full(m.fileName);
        const std::size_t cut = full.find_last_of("\\:");
        c.folder = cut == std::string_view::npos ? std::string_view() : full.substr(0, cut + 1);
        c.name = cut == std::string_view::npos ? full : full.substr(cut + 1);
        c.date = listDate(m.date);
        c.unpacked = std::to_string(m.unpacked);
        c.packed = std::to_string(m.packed);
        c.ratio = std::to_string(m.ratio) + "%";
        if (m.comment) c.comment = oneLine(*m.comment);
        widths[0] = std::max(widths[0], displayWidth(c.name));
        widths[1] = std::max(widths[1], c.date.size());
        widths[2] = std::max(widths[2], c.unpacked.size());
        widths[3] = std::max(widths[3], c.packed.size());
        widths[4] = std::max(widths[4], c.ratio.size());
        widths[5] = std::max(widths[5], displayWidth(m.method));
        widths[6] = std::max(widths[6], displayWidth(c.folder));
        widths[7] = std::max<std::size_t>(widths[7], 3);
        if (showVolume) widths[8] = std::max(widths[8], displayWidth(m.volume));
        rows.push_back(std::move(c));
    }

    std::string text;
    text.reserve((rows.size() + 4) * 100);
    // Sizes and ratio are right-aligned, the rest left-aligned; trailing empty cells and
    // the padding of the last cell are left out.
    auto writeRow = [&](const std::array<std::string_view, 10>& cells) {
        std::size_t end = cells.size();
        while (end > 1 && cells[end - 1].empty()) --end;
        for (std::size_t i = 0; i < end; ++i) {
            const std::size_t pad = widths[i] - displayWidth(cells[i]);
            const bool right = i >= 2 && i <= 4;
            if (i > 0) text += "  ";
            if (right) text.append(pad, ' ');
            text += cells[i];
            if (!right && i + 1 < end) text.append(pad, ' ');
        }
        text += '\n';
    };
    writeRow(kHeader);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const MemberRow& m = l.members[r];
        const Cells& c = rows[r];
        writeRow({c.name, c.date, c.unpacked, c.packed, c.ratio, m.method, c.folder, m.encrypted ? "Yes" : "No",
                  showVolume ? std::string_view(m.volume) : std::string_view(), c.comment});
    }
    text += "Files: " + std::to_string(l.files) + "  Unpacked: " + std::to_string(l.totalUnpacked) +
            "  Packed: " + std::to_string(l.totalPacked) + "  Ratio: " + std::to_string(l.totalRatio) + "%\n";
    text += "Type: " + kindName(kind) + "\n";
    if (l.archiveComment) text += "Comment: " + oneLine(*l.archiveComment) + "\n";
    out << text;
}

void printJson(std::ostream& out, const Listing& l, const std::string& archive, const TVevAR& reader) {
    std::string j;
    j.reserve(256 + l.members.size() * 400);
    j += "{\"archive\":";
    appendJsonString(j, archive);
    j += ",\"kind\":";
    appendJsonString(j, kindName(reader.ArcType()));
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
    std::string pattern = "*.*";
    std::optional<std::string> archive;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--show-dirs") showDirs = true;
        else if (a == "--spec") {
            if (i + 1 == args.size()) return console.usageError("--spec needs a pattern");
            pattern = args[++i];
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

    TVevAR reader(makeCatalogueWalker);
    reader.SetFileSpec(pattern);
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
    if (!ok) {
        // An archive of a kind no walker reads yet: the error line says 25139, this says why.
        if (isArchiveKind(reader.ArcType()) && !canList(reader.ArcType()))
            console.err() << "varno-cli: " << cannotListText(reader.ArcType()) << '\n';
        return kExitArchiveError;
    }
    return listing.errors.empty() ? kExitOk : kExitMemberFailed;
}

} // namespace varno::cli
