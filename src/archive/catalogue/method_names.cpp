// Method names as the archive manager lists them. The texts, spelling included, are the
// ones users have always seen ("VARIBLE", "Tokened", "crunched" beside "Crunched").
#include "archive/catalogue/method_names.hpp"

#include <array>
#include <string_view>

#include "archive/formats/bh.hpp"

namespace varno {
namespace {

// ARC method byte to name. Methods 5 to 7 give the lowercase "crunched" and 8 the capitalised
// "Crunched", so the two stay distinct in a listing. Any number not listed, negatives included,
// gives "Unknown".
std::string arcName(int method) {
    switch (method) {
    case 1: case 2: return "Stored";
    case 3: return "Packed";
    case 4: return "Squeezed";
    case 5: case 6: case 7: return "crunched";
    case 8: return "Crunched";
    case 9: return "Squashed";
    case 10: return "Pack10";
    case 11: return "Pack11";
    case 12: return "Pack12";
    case 30: return "Dir";
    default: return "Unknown";
    }
}

// PAK shares names with ARC for methods 1 to 4 but differs above them; for example, 8 and 9 both
// give "VARIBLE" and 10 gives "Crushed".
std::string pakName(int method) {
    switch (method) {
    case 1: case 2: return "Stored";
    case 3: return "RLE";
    case 4: return "Squeezed";
    case 5: case 6: case 7: return "FIXEDLEN";
    case 8: case 9: return "VARIBLE";
    case 10: return "Crushed";
    case 11: return "Distill";
    default: return "Unknown";
    }
}

// ARJ methods 0 to 4 index the table (2 gives "2nd Most"). Outside that range the folder hint
// chooses between "Dir" and "Unknown", so a folder stored with method 0 still reads "Stored".
std::string arjName(int method, bool folder) {
    static constexpr std::array<std::string_view, 5> kNames{"Stored", "Most", "2nd Most", "2nd Fast",
                                                            "Fastest"};
    if (method >= 0 && method < static_cast<int>(kNames.size())) return std::string(kNames[method]);
    return folder ? "Dir" : "Unknown";
}

// ZIP methods 0 to 7 come from the table. Method 8 is named from the deflate option bits, and
// anything higher falls to the folder hint.
std::string zipName(int method, MethodNameHints hints) {
    static constexpr std::array<std::string_view, 8> kNames{
        "Stored", "Shrunk", "Reduce-1", "Reduce-2", "Reduce-3", "Reduce-4", "Imploded", "Tokened"};
    if (method >= 0 && method < static_cast<int>(kNames.size())) return std::string(kNames[method]);
    if (method == 8) {
        const bool bit1 = (hints.zipFlags & 2) != 0;
        const bool bit2 = (hints.zipFlags & 4) != 0;
        // Only bits 1 and 2 of the flags count. For example, flags 6 give "DeflateS", 4 gives
        // "DeflateF", 2 gives "DeflateX" and 0 gives "DeflateN".
        return bit1 && bit2 ? "DeflateS" : bit2 ? "DeflateF" : bit1 ? "DeflateX" : "DeflateN";
    }
    return hints.folder ? "Dir" : "Unknown";
}

} // namespace

// Each self-extracting kind shares its plain kind's names. Kinds not listed here get an empty
// string, as do HA methods outside the table, where most other kinds say "Unknown".
std::string MethodName(TArcType kind, int method, MethodNameHints hints) {
    switch (kind) {
    case atARC: case atArcExe:
        return arcName(method);
    case atPAK: case atPakExe:
        return pakName(method);
    case atARJ: case atArjExe:
        return arjName(method, hints.folder);
    case atBH: case atBHExe:
        return std::string(bh::methodName(method));
    case atCAB:
        // The low 4 bits of a folder's compression type name the method; LZX keeps its
        // window size in the high byte (0x0F03 to 0x1503).
        if (method == 3487 || method == 5490) return "LZX";
        // After the range check, only the low four bits choose the name: 0x1503 masks to 3, giving
        // "LZX", and 0x0001 gives "MSZIP".
        if (method < 0 || method > 0xFFFF) return "Unknown";
        switch (method & 0x0F) {
        case 0: return "Stored";
        case 1: return "MSZIP";
        case 2: return "Quantum";
        case 3: return "LZX";
        default: return "Unknown";
        }
    case atGZip:
        switch (method) {
        case 0: return "Stored";
        case 1: return "Compress";
        case 2: return "Packed";
        case 3: return "Lzh";
        case 8: return "Deflate";
        default: return "Unknown";
        }
    case atHA:
        switch (method) {
        case 0: return "Cpy";
        case 1: return "Asc";
        case 2: return "HSC";
        case 14: return "Dir";
        case 15: return "Special";
        default: return "";
        }
    case atRAR: case atRarExe:
        // RAR methods 48 to 53 index the table at method - 48, so 51 gives "Normal". The RAR
        // walker adds 0x30 to RAR 5 methods so that both formats land here.
        if (method >= 48 && method <= 53) {
            static constexpr std::array<std::string_view, 6> kNames{"Stored", "Fastest", "Fast",
                                                                    "Normal", "Good", "Best"};
            return std::string(kNames[method - 48]);
        }
        return hints.folder ? "Dir" : "Unknown";
    case atTAR:
        // The TAR walker passes -1 for folders, so they fall to the folder hint and read "Dir".
        if (method == 0) return "Stored";
        return hints.folder ? "Dir" : "Unknown";
    case atZIP: case atZipExe: case atZip250: case atZip250Exe:
        return zipName(method, hints);
    case atZOO:
        return method == 0 ? "Stored" : method == 1 ? "Fastest" : method == 2 ? "Greatest" : "Unknown";
    case atLHA: case atLhaExe: case atLZH: case atLzhExe:
        if (method == '0') return "Stored";
        // The method is a character, so '5' gives "Frozen-5". '0' is "Stored", and anything else,
        // such as 'd', is "Unknown".
        if (method >= '1' && method <= '5') return "Frozen-" + std::string(1, static_cast<char>(method));
        return "Unknown";
    default:
        return "";
    }
}

} // namespace varno
