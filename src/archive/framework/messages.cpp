// The message table of the archive components: every error and notice code with its text.
#include "archive/framework/messages.hpp"

#include <algorithm>
#include <array>

#include "archive/framework/component.hpp"
#include "archive/framework/helpers.hpp"

namespace varno {
namespace {

// One row of the message table: a numeric code and its user-visible text. The text is a view of a
// string literal, so rows need no storage of their own and the whole table can be constexpr.
struct MessageEntry {
    int code;
    std::string_view text;
};

// Sorted by code; messageText() searches it.
constexpr std::array kMessages{
    MessageEntry{25102, "File is read-only"},
    MessageEntry{25103, "File is hidden"},
    MessageEntry{25104, "File is a SysFile"},
    MessageEntry{25105, "File is a directory"},
    MessageEntry{25106, "File is a VolumeID"},
    MessageEntry{25107, "Invalid file attribute"},
    MessageEntry{25108, "Bad file header"},
    MessageEntry{25109, "Bad block"},
    MessageEntry{25110, "Bad Huffman code"},
    MessageEntry{25111, "Invalid code encountered"},
    MessageEntry{25112, "Invalid comment header"},
    MessageEntry{25113, "Incorrect number of bits"},
    MessageEntry{25114, "Error writing to file"},
    MessageEntry{25115, "Error closing file"},
    MessageEntry{25116, "Incomplete code set"},
    MessageEntry{25117, "Error creating dir"},
    MessageEntry{25118, "File fails CRC check"},
    MessageEntry{25119, "File contains invalid decode tree"},
    MessageEntry{25120, "Invalid directory"},
    MessageEntry{25121, "Invalid directory... defaulting to current"},
    MessageEntry{25125, "Disk full"},
    MessageEntry{25128, "Error deleting file(s)"},
    MessageEntry{25129, "Command exec failed"},
    MessageEntry{25132, "File not found"},
    MessageEntry{25133, "Warning, unknown flags"},
    MessageEntry{25134, "Error opening file"},
    MessageEntry{25135, "Error reading file or unexpected end of file"},
    MessageEntry{25136, "Header CRC error"},
    MessageEntry{25137, "Header ID error"},
    MessageEntry{25138, "Illegal text for search mode"},
    MessageEntry{25139, "Invalid or unsupported archive type for this operation"},
    MessageEntry{25140, "Invalid file name"},
    MessageEntry{25141, "Bad lengths"},
    MessageEntry{25145, "Inconsistant local header"},
    MessageEntry{25148, "LZX method not supported"},
    MessageEntry{25150, "Maximum volumes 999"},
    MessageEntry{25153, "Out of memory"},
    MessageEntry{25155, "Uninitialized TMemoryStream object"},
    MessageEntry{25156, "Uninitialized TFileStream object"},
    MessageEntry{25157, "No central header. File may be corrupt"},
    MessageEntry{25162, "Multi-Part GZIP files not supported"},
    MessageEntry{25163, "Too many nested dirs"},
    MessageEntry{25170, "Required event not assigned"},
    MessageEntry{25180, "Open quote, but no close quote"},
    MessageEntry{25181, "Open paran, but no close paran"},
    MessageEntry{25190, "Password protected"},
    MessageEntry{25191, "Seek error"},
    MessageEntry{25192, "Ambiguous Shannon-Fano decode tree encountered"},
    MessageEntry{25193, "No desktop folder"},
    MessageEntry{25194, "Error getting SHGetSpecialFolderLocation"},
    MessageEntry{25195, "Error getting Shell memory allocator"},
    MessageEntry{25196, "Stack overflow"},
    MessageEntry{25197, "Stream read/write error"},
    MessageEntry{25198, "Streaming not supported with this archive type"},
    MessageEntry{25200, "Unsupported compression method"},
    MessageEntry{25202, "Unknown file type"},
    MessageEntry{25204, "Unsupported version"},
    MessageEntry{25210, "Error updating archive"},
    MessageEntry{25300, "User Aborted"},
    MessageEntry{25302, "Version error"},
    MessageEntry{25350, "Requires Win32 api"},
    MessageEntry{25351, "Operation requires updated version of VevAR"},
    MessageEntry{25901, "Extraction of this cabinet requires first disk of set"},
    MessageEntry{25902, "Previous volume in set"},
    MessageEntry{25903, "Next volume in set"},
    MessageEntry{25904, "Cabinet does not belong with this set"},
    MessageEntry{26517, "Invalid password"},
    MessageEntry{26522, "Password failed"},
    MessageEntry{26900, "Skipped File"},
    MessageEntry{26999, "Nothing to do"},
};

// Checks at compile time that codes ascend, which the binary search in messageText depends on. A
// row added out of order stops the build instead of making lookups miss.
static_assert(std::is_sorted(kMessages.begin(), kMessages.end(),
                             [](const MessageEntry& a, const MessageEntry& b) { return a.code < b.code; }));

} // namespace

// Binary search by code: lower_bound finds the first entry whose code is not below the one asked
// for. For example, 25122 lands on the 25125 row.
std::string_view messageText(int code) {
    const auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                                     [](const MessageEntry& e, int c) { return e.code < c; });
    // That entry is the answer only when its code is equal. 25122 reaches 25125 here and so gives
    // an empty view, as does any code above 26999, which runs off the end.
    if (it == kMessages.end() || it->code != code) return {};
    return it->text;
}

// The exception's what() is the table text. An unknown code therefore gives an empty message,
// while code() still returns the number.
E_RAISE::E_RAISE(int code) : std::runtime_error(std::string(messageText(code))), m_code(code) {}

// Each call uses exactly one outlet: notify with the full path, a carriage return, the text and a
// final "." for a designing component, or OnError otherwise.
void ReportError(TZipCommon& component, const std::string& path, const std::string& volumeId, int code) {
    // Components are never "being designed" in this program, so the message-box path of the
    // original design is never taken; the hook stays for a future designer.
    if (component.isDesigning()) {
        component.notify(path + "\r" + std::string(messageText(code)) + ".");
        return;
    }
    // OnError is optional; when it is unset the report is dropped and the caller carries on. The
    // handler gets only the file-name part, e.g. "dir\sub\a.txt" gives "a.txt", together with the
    // volume id and the raw code.
    if (component.OnError) component.OnError(component, fileNamePart(path), volumeId, code);
}

// The report comes first, so an OnError handler sees the error before E_RAISE unwinds the run; the
// thrown code is the same one that was reported.
void RaiseError(TZipCommon& component, const std::string& path, int code, const std::string& volumeId) {
    ReportError(component, path, volumeId, code);
    throw E_RAISE(code);
}

} // namespace varno
