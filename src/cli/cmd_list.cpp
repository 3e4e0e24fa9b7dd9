// varno-cli list [--json] [--pattern PATTERN] [--show-dirs] ARCHIVE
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
#include "cli/display_text.hpp"
#include "cli/json_output.hpp"
#include "platform/datetime.hpp"
#include "platform/files.hpp"

namespace varno::cli {
namespace {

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

// Characters, not bytes, so UTF-8 names line up.
std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// What OnTotals tells at the end of the walk.
struct Totals {
    int files = 0;
    std::int64_t packed = 0, unpacked = 0;
    int ratio = 0;
    std::optional<std::string> archiveComment;
};

// The text table: a header row, one row per member in the archive manager's column order,
// then the totals. Column widths come from the header and the first kLookaheadRows rows,
// which are held back until then; every later row is written as it arrives with those
// widths (a wider cell only pushes the rest of its row to the right). So the memory used
// does not grow with the number of members, and a small archive still lines up exactly.
class TextListing {
public:
    static constexpr std::size_t kLookaheadRows = 1000;
    static constexpr std::size_t kColumns = 10;
    using Cells = std::array<std::string, kColumns>;

    explicit TextListing(std::ostream& out) : m_out(out) {
        for (std::size_t i = 0; i < kColumns; ++i) m_widths[i] = kHeader[i].size();
    }

    // The volume column is filled for ARJ archives only, whose members may end in a later volume.
    void setShowVolume(bool show) { m_showVolume = show; }

    void addMember(const TZipCommon& s) {
        Cells c;
        // Split before escaping: an escape brings its own "\".
        const std::string_view full(s.FileName);
        const std::size_t cut = full.find_last_of("\\:");
        c[0] = terminalText(cut == std::string_view::npos ? full : full.substr(cut + 1));
        c[1] = listDate(s.FileDate);
        c[2] = std::to_string(s.UnpackedSize);
        c[3] = std::to_string(s.PackedSize);
        c[4] = std::to_string(s.Ratio) + "%";
        c[5] = terminalText(s.MethodName);
        if (cut != std::string_view::npos) c[6] = terminalText(full.substr(0, cut + 1));
        c[7] = s.Encrypted ? "Yes" : "No";
        if (m_showVolume) c[8] = terminalText(platform::toHostPath(s.VolumeName));
        if (s.FileComment) c[9] = terminalText(*s.FileComment);
        if (m_released) {
            writeRow(c);
            return;
        }
        for (std::size_t i = 0; i < kColumns; ++i) m_widths[i] = std::max(m_widths[i], displayWidth(c[i]));
        m_held.push_back(std::move(c));
        if (m_held.size() == kLookaheadRows) release();
    }

    // After a complete walk: the rows still held, then the totals and the kind. After a
    // failed one: only the rows listed before the failure, if any.
    void finish(const Totals* totals, TArcType kind) {
        if (totals == nullptr && !m_released && m_held.empty()) return;
        release();
        if (totals == nullptr) return;
        m_out << "Files: " << totals->files << "  Unpacked: " << totals->unpacked << "  Packed: " << totals->packed
              << "  Ratio: " << totals->ratio << "%\n";
        m_out << "Type: " << kindName(kind) << '\n';
        if (totals->archiveComment) m_out << "Comment: " << terminalText(*totals->archiveComment) << '\n';
    }

private:
    static constexpr std::array<std::string_view, kColumns> kHeader{
        "File Name", "Date / Time", "Unpacked", "Packed", "%", "Method", "Folder", "Encrypted", "Volume ID",
        "File Comment"};

    // The header and the held rows; from here on rows go out as they come.
    void release() {
        if (m_released) return;
        m_released = true;
        Cells header;
        for (std::size_t i = 0; i < kColumns; ++i) header[i] = kHeader[i];
        writeRow(header);
        for (const Cells& row : m_held) writeRow(row);
        m_held.clear();
        m_held.shrink_to_fit();
    }

    // Sizes and ratio are right-aligned, the rest left-aligned; trailing empty cells and
    // the padding of the last cell are left out.
    void writeRow(const Cells& cells) {
        std::size_t end = kColumns;
        while (end > 1 && cells[end - 1].empty()) --end;
        m_line.clear();
        for (std::size_t i = 0; i < end; ++i) {
            const std::size_t width = displayWidth(cells[i]);
            const std::size_t pad = m_widths[i] > width ? m_widths[i] - width : 0;
            const bool right = i >= 2 && i <= 4;
            if (i > 0) m_line += "  ";
            if (right) m_line.append(pad, ' ');
            m_line += cells[i];
            if (!right && i + 1 < end) m_line.append(pad, ' ');
        }
        m_line += '\n';
        m_out << m_line;
    }

    std::ostream& m_out;
    bool m_showVolume = false;
    bool m_released = false;
    std::array<std::size_t, kColumns> m_widths{};
    std::vector<Cells> m_held;
    std::string m_line;
};

// The --json document, written as the walk goes: the archive's facts, the members as they
// are listed, then the comment, the totals and the errors (which are few: a walk stops at
// the first damage it cannot step over).
class JsonListing {
public:
    explicit JsonListing(std::ostream& out) : m_out(out) {}

    void begin(const std::string& archive, const TZipCommon& reader) {
        std::string j = "{\"archive\":";
        appendJsonString(j, archive);
        j += ",\"kind\":";
        appendJsonString(j, kindName(reader.ArcType()));
        j += ",\"kindCode\":" + std::to_string(static_cast<int>(reader.ArcType()));
        j += ",\"archiveStart\":" + std::to_string(reader.ArchiveStart);
        j += ",\"members\":[";
        m_out << j;
    }

    void addMember(const TZipCommon& s, std::int64_t offset) {
        std::string& j = m_line;
        j.clear();
        j += m_first ? "\n" : ",\n";
        m_first = false;
        j += "{\"name\":";
        appendJsonString(j, s.FileName);
        j += ",\"packedSize\":" + std::to_string(s.PackedSize);
        j += ",\"unpackedSize\":" + std::to_string(s.UnpackedSize);
        j += ",\"ratio\":" + std::to_string(s.Ratio);
        j += ",\"date\":\"" + isoDate(s.FileDate) + "\"";
        j += ",\"crc\":" + std::to_string(s.FileCRC);
        j += ",\"encrypted\":";
        j += s.Encrypted ? "true" : "false";
        j += ",\"method\":";
        appendJsonString(j, s.MethodName);
        j += ",\"methodCode\":" + std::to_string(s.MethodCode);
        j += ",\"versionMadeBy\":" + std::to_string(s.VersionMadeBy);
        j += ",\"versionNeeded\":" + std::to_string(s.VersionNeeded);
        j += ",\"internalAttr\":" + std::to_string(s.InternalAttr);
        j += ",\"externalAttr\":" + std::to_string(s.ExternalAttr);
        j += ",\"volume\":";
        appendJsonString(j, platform::toHostPath(s.VolumeName));
        j += ",\"comment\":";
        if (s.FileComment)
            appendJsonString(j, *s.FileComment);
        else
            j += "null";
        j += ",\"offset\":" + std::to_string(offset) + "}";
        m_out << j;
    }

    void addError(int code, const std::string& file, const std::string& volume) {
        m_errors.push_back({code, file, volume});
    }

    void finish(const Totals& t) {
        std::string j = "],\"archiveComment\":";
        if (t.archiveComment)
            appendJsonString(j, *t.archiveComment);
        else
            j += "null";
        j += ",\"totals\":{\"files\":" + std::to_string(t.files) + ",\"packed\":" + std::to_string(t.packed) +
             ",\"unpacked\":" + std::to_string(t.unpacked) + ",\"ratio\":" + std::to_string(t.ratio) + "}";
        j += ",\"errors\":[";
        bool first = true;
        for (const ErrorRow& e : m_errors) {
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
        m_out << j;
    }

private:
    struct ErrorRow {
        int code;
        std::string file, volume;
    };

    std::ostream& m_out;
    bool m_first = true;
    std::string m_line;
    std::vector<ErrorRow> m_errors;
};

} // namespace

int cmdList(Console& console, const Arguments& args) {
    bool json = false, showDirs = false;
    std::string pattern = "*.*";
    std::optional<std::string> archive;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") json = true;
        else if (a == "--show-dirs") showDirs = true;
        else if (a == "--pattern") {
            if (i + 1 == args.size()) return console.usageError("--pattern needs a pattern");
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

    // Rows go out as the reader delivers them; nothing per member is kept.
    TextListing text(console.out());
    JsonListing document(console.out());
    reader.OnRead = [&](TZipCommon& s, std::int64_t offset, int) {
        if (json)
            document.addMember(s, offset);
        else
            text.addMember(s);
    };
    Totals totals;
    reader.OnTotals = [&](TZipCommon& s, int numFiles) {
        totals.files = numFiles;
        totals.packed = s.TotalPacked;
        totals.unpacked = s.TotalUnpacked;
        totals.ratio = s.TotalRatio;
        totals.archiveComment = s.ArchiveComment;
    };
    bool errorsReported = false;
    reader.OnError = [&](TZipCommon&, const std::string& fn, const std::string& volume, int code) {
        errorsReported = true;
        const std::string name = platform::toHostPath(fn);
        if (json) document.addError(code, name, volume);
        console.error(code, name);
    };
    // A missing volume is asked for at a terminal; without one the volume is given up.
    const bool interactive = isatty(STDIN_FILENO) != 0;
    reader.OnNextVolume = askForVolumeFolder([&](const std::string& volume) -> std::optional<std::string> {
        if (!interactive) return std::nullopt;
        return console.askLine("Volume " + terminalText(volume) + " not found. Folder that holds it (empty to stop): ");
    });

    reader.SetArchiveFile(componentPath);
    text.setShowVolume(reader.ArcType() == atARJ || reader.ArcType() == atArjExe);
    if (json) document.begin(*archive, reader);
    const bool ok = reader.Activate();

    if (json)
        document.finish(totals);
    else
        text.finish(ok ? &totals : nullptr, reader.ArcType());
    if (!ok) {
        // An archive of a kind no walker reads yet: the error line says 25139, this says why.
        if (isArchiveKind(reader.ArcType()) && !canList(reader.ArcType()))
            console.err() << "varno-cli: " << cannotListText(reader.ArcType()) << '\n';
        return kExitArchiveError;
    }
    return errorsReported ? kExitMemberFailed : kExitOk;
}

} // namespace varno::cli
