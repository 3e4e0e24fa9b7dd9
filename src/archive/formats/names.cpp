#include "archive/formats/names.hpp"

#include <cstdint>

#include "platform/codepage.hpp"

namespace varno::formats {

std::string_view upToZero(std::string_view raw) {
    const std::size_t zero = raw.find('\0');
    return zero == std::string_view::npos ? raw : raw.substr(0, zero);
}

std::string_view trimBlanks(std::string_view raw) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!raw.empty() && blank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
    return raw;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string archiveTextToUtf8(std::string_view raw) {
    if (isValidUtf8(raw)) return std::string(raw);
    return platform::cp437ToUtf8(raw);
}

std::string toComponentName(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

std::string folderSeparatorsToBackslash(std::string_view raw) {
    std::string out(raw);
    for (char& c : out)
        if (static_cast<unsigned char>(c) == 0xFF) c = '\\';
    return out;
}

std::string joinFolderAndName(std::string folder, std::string_view name) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    folder += name;
    return folder;
}

} // namespace varno::formats
