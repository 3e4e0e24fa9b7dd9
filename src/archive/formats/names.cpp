/*
 * Helpers that turn stored archive text into component names: they cut at a zero, trim blanks,
 * convert to UTF-8 with CP437 as the fallback, and make folder separators "\". lha.cpp's
 * Header::name chains them.
 */
#include "archive/formats/names.hpp"

#include <cstdint>

#include "platform/codepage.hpp"

namespace varno::formats {

std::string_view upToZero(std::string_view raw) {
    const std::size_t zero = raw.find('\0');
    return zero == std::string_view::npos ? raw : raw.substr(0, zero);
}

std::string_view trimBlanks(std::string_view raw) {
    // Every byte up to 32 counts as blank, control bytes included; bytes of 0x80 or more do not,
    // because of the unsigned cast.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!raw.empty() && blank(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
    return raw;
}

std::string archiveTextToUtf8(std::string_view raw) {
    // The whole string is either kept or converted from CP437 as one.
    if (platform::isValidUtf8(raw)) return std::string(raw);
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
    // "\" is added only between a non-empty folder and the name; an empty folder gives the name
    // alone.
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    folder += name;
    return folder;
}

} // namespace varno::formats
