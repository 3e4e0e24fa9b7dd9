// Free helpers of the archive components.
#include "archive/framework/helpers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include "archive/formats/arj.hpp"
#include "archive/framework/messages.hpp"
#include "platform/files.hpp"

namespace varno {

// ---- paths ------------------------------------------------------------------------------------

std::string AppendBackslash(std::string_view text) {
    std::string out(text);
    if (!out.empty() && out.back() != '\\') out += '\\';
    return out;
}

std::string SlashToBackslash(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::string StripDrive(std::string_view path) {
    if (path.empty()) return {};
    if (path.front() == '\\') return std::string(path.substr(1));
    // "X:\..." loses its first three characters wherever the ":\" is; a bare "...:" prefix
    // loses everything up to its first ":".
    if (path.find(":\\") != std::string_view::npos) return std::string(path.substr(path.size() < 3 ? path.size() : 3));
    if (const auto colon = path.find(':'); colon != std::string_view::npos) return std::string(path.substr(colon + 1));
    return std::string(path);
}

std::string fileNamePart(std::string_view path) {
    const auto cut = path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string folderPart(std::string_view path) {
    const auto cut = path.find_last_of("\\:");
    return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

bool HasWildcards(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// ---- wildcard matcher ---------------------------------------------------------------------------
//
// The matching rules are recursive: at a "*" the rest of one text after the star is matched
// against every later tail of the other text, and every such sub-match starts by adjusting the
// ends of its two texts again (dropping a final "." or appending ".*"). Followed literally that
// is exponential in the number of stars ("*" x 60 against a long name never finishes).
//
// Each sub-match is a pure function of its two texts, and every text that can occur is a tail
// of one of the two inputs, possibly shortened by dropped dots, possibly followed by ".*" (or a
// tail of the literal ".*" itself). Such a text is a Piece: four numbers. Results are memoised
// per pair of pieces, and "does any later tail match" is memoised as a chain, so each pair is
// decided once and costs at most one scan to its first star: polynomial in the lengths.
// Evaluation uses an explicit stack, so thousands of stars cannot exhaust the call stack.
namespace {

constexpr std::string_view kDotStar = ".*";

struct Piece {
    std::uint32_t base = 0;   // 0: first input, 1: second input, 2: the literal ".*"
    std::uint32_t start = 0;  // range [start, end) of the base
    std::uint32_t end = 0;
    bool dotStar = false;     // ".*" follows the range

    bool operator==(const Piece&) const = default;
};

enum class Task : std::uint8_t {
    Match,  // the two (already adjusted) pieces match each other
    Chain,  // the first piece matches some non-empty tail of the second (each pair adjusted)
};

struct Key {
    Piece a, b;
    Task task;
    bool operator==(const Key&) const = default;
};

struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(k.task);
        for (const Piece& p : {k.a, k.b}) {
            const std::uint64_t packed = (static_cast<std::uint64_t>(p.start) << 32 | p.end) ^
                                         (static_cast<std::uint64_t>(p.base) << 1 | (p.dotStar ? 1u : 0u)) * 0x9E3779B97F4A7C15ull;
            h = (h ^ packed) * 0xFF51AFD7ED558CCDull;
            h ^= h >> 32;
        }
        return static_cast<std::size_t>(h);
    }
};

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class WildcardMatcher {
public:
    WildcardMatcher(std::string_view a, std::string_view b) : m_base{a, b, kDotStar} {
        for (int i = 0; i < 3; ++i) {
            const std::string_view text = m_base[i];
            auto& dots = m_dotsBefore[i];
            auto& pairs = m_dotStarsBefore[i];
            dots.assign(text.size() + 1, 0);
            pairs.assign(text.size() + 1, 0);
            for (std::size_t k = 0; k < text.size(); ++k) {
                dots[k + 1] = dots[k] + (text[k] == '.' ? 1 : 0);
                pairs[k + 1] = pairs[k] + (text[k] == '.' && k + 1 < text.size() && text[k + 1] == '*' ? 1 : 0);
            }
        }
    }

    bool match() {
        Piece a{0, 0, static_cast<std::uint32_t>(m_base[0].size()), false};
        Piece b{1, 0, static_cast<std::uint32_t>(m_base[1].size()), false};
        adjustEnds(a, b);
        return solve({a, b, Task::Match});
    }

private:
    std::size_t length(const Piece& p) const { return p.end - p.start + (p.dotStar ? 2 : 0); }

    char at(const Piece& p, std::size_t k) const {
        const std::size_t own = p.end - p.start;
        return k < own ? m_base[p.base][p.start + k] : kDotStar[k - own];
    }

    // The text of p from its k-th character on (k < length(p)).
    Piece tail(const Piece& p, std::size_t k) const {
        const std::size_t own = p.end - p.start;
        if (k < own) return {p.base, static_cast<std::uint32_t>(p.start + k), p.end, p.dotStar};
        return {2, static_cast<std::uint32_t>(k - own), 2, false};
    }

    bool containsDot(const Piece& p) const {
        return p.dotStar || m_dotsBefore[p.base][p.end] != m_dotsBefore[p.base][p.start];
    }

    // A ".*" pair inside the range starts at some q with start <= q <= end - 2.
    bool containsDotStar(const Piece& p) const {
        if (p.dotStar) return true;
        if (p.end - p.start < 2) return false;
        return m_dotStarsBefore[p.base][p.end - 1] != m_dotStarsBefore[p.base][p.start];
    }

    bool endsWithDot(const Piece& p) const {
        return !p.dotStar && p.end > p.start && m_base[p.base][p.end - 1] == '.';
    }

    // A final "." is dropped; a text without any "." is read as ending in ".*" when the other
    // text has ".*". The second text is adjusted against the already adjusted first one.
    void adjustEnds(Piece& a, Piece& b) const {
        if (endsWithDot(a))
            --a.end;
        else if (!containsDot(a) && containsDotStar(b))
            a.dotStar = true;
        if (endsWithDot(b))
            --b.end;
        else if (!containsDot(b) && containsDotStar(a))
            b.dotStar = true;
    }

    // Either a final answer for a Match task, or the Chain task it reduces to at its first star.
    struct Step {
        bool done;
        bool value;
        Key chain;
    };

    Step walk(const Piece& a, const Piece& b) const {
        const std::size_t la = length(a), lb = length(b);
        bool result;
        if (la == 0 && lb == 0)
            result = false;
        else if (la == 0)
            result = at(b, 0) == '*';
        else if (lb == 0)
            result = at(a, 0) == '*';
        else
            result = true;
        std::size_t i = 0, j = 0;
        while (result && i < la && j < lb) {
            const char ca = at(a, i), cb = at(b, j);
            if (ca == '?' || cb == '?') {
                ++i, ++j;
            } else if (ca == '*') {
                if (i + 1 == la) return {true, true, {}};
                return {false, false, {tail(a, i + 1), tail(b, j), Task::Chain}};
            } else if (cb == '*') {
                if (j + 1 == lb) return {true, true, {}};
                return {false, false, {tail(b, j + 1), tail(a, i), Task::Chain}};
            } else if (lowerAscii(ca) != lowerAscii(cb)) {
                result = false;
            } else {
                ++i, ++j;
            }
        }
        if (result) {
            if (i == la) {
                while (j < lb && at(b, j) == '*') ++j;
                result = j == lb;
            } else {
                while (i < la && at(a, i) == '*') ++i;
                result = i == la;
            }
        }
        return {true, result, {}};
    }

    bool solve(const Key& top) {
        std::vector<Key> stack{top};
        while (!stack.empty()) {
            const Key key = stack.back();
            if (m_memo.count(key)) {
                stack.pop_back();
                continue;
            }
            if (key.task == Task::Match) {
                const Step step = walk(key.a, key.b);
                if (step.done) {
                    m_memo.emplace(key, step.value);
                } else if (const auto it = m_memo.find(step.chain); it != m_memo.end()) {
                    m_memo.emplace(key, it->second);
                } else {
                    stack.push_back(step.chain);
                }
                continue;
            }
            // Chain: key.a against key.b, else against the tails of key.b after its first character.
            Piece a = key.a, b = key.b;
            adjustEnds(a, b);
            const Key first{a, b, Task::Match};
            const auto firstIt = m_memo.find(first);
            if (firstIt == m_memo.end()) {
                stack.push_back(first);
                continue;
            }
            if (firstIt->second || length(key.b) <= 1) {
                m_memo.emplace(key, firstIt->second);
                continue;
            }
            const Key rest{key.a, tail(key.b, 1), Task::Chain};
            if (const auto restIt = m_memo.find(rest); restIt != m_memo.end())
                m_memo.emplace(key, restIt->second);
            else
                stack.push_back(rest);
        }
        return m_memo.at(top);
    }

    std::string_view m_base[3];
    std::vector<std::uint32_t> m_dotsBefore[3];
    std::vector<std::uint32_t> m_dotStarsBefore[3];
    std::unordered_map<Key, bool, KeyHash> m_memo;
};

} // namespace

bool MatchWildcards(std::string_view a, std::string_view b, bool namesOnly) {
    std::string left = SlashToBackslash(a);
    std::string right = SlashToBackslash(b);
    if (namesOnly) {
        left = fileNamePart(left);
        right = fileNamePart(right);
    }
    if ((!a.empty() && left.empty()) || (!b.empty() && right.empty())) return false;
    // Pieces index with 32 bits; no name or pattern comes anywhere near that.
    constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max() - 2;
    if (left.size() > kLimit || right.size() > kLimit) return false;
    // The default FileSpec, "*.*", against a plain name (no wildcards, no final "."): always
    // a match. Every member of a run meets it, and the general matcher builds a memo for it.
    if (right == "*.*" && !left.empty() && left.back() != '.' && left.find_first_of("*?") == std::string::npos)
        return true;
    return WildcardMatcher(left, right).match();
}

// ---- numbers, dates, ratios ---------------------------------------------------------------------

std::int64_t OctalToInt(std::string_view text) {
    // Wraps like the fixed-width arithmetic of the stored fields instead of overflowing.
    std::uint64_t value = 0;
    for (const char c : text)
        if (c >= '0' && c <= '7') value = value * 8 + static_cast<std::uint64_t>(c - '0');
    return static_cast<std::int64_t>(value);
}

TDateTime DosStampToDateTime(std::uint32_t stamp) {
    if (stamp == 0) return kDosEpoch;
    return platform::dosStampToDateTime(stamp).value_or(kDosEpoch);
}

TDateTime UnixTimeToDateTime(std::int64_t seconds) { return platform::unixTimeToLocalDateTime(seconds); }

std::uint8_t CompressionRatio(std::int64_t packed, std::int64_t unpacked) {
    // Sizes that are not positive come from damaged headers; they give no ratio.
    if (packed <= 0 || unpacked <= 0 || packed >= unpacked) return 0;
    if (unpacked - packed > 100000) {
        packed /= 100;
        unpacked /= 100;
    }
    const std::int64_t ratio = (unpacked - packed) * 100 / unpacked;
    // Any saving at all shows as at least 1 percent.
    if ((ratio & 0xFF) == 0 && packed < unpacked) return 1;
    return static_cast<std::uint8_t>(ratio & 0xFF);
}

bool ProgressStep(bool force, int step, std::uint8_t& percent, std::int64_t total, std::int64_t done) {
    if (done == 0 || total == 0) return false;
    if (done == total) {
        percent = 100;
        return true;
    }
    const std::uint8_t old = percent;
    std::int64_t scaled;
    if (done > std::numeric_limits<std::int64_t>::max() / 100 || done < std::numeric_limits<std::int64_t>::min() / 100)
        scaled = static_cast<std::int64_t>(static_cast<long double>(done) * 100 / static_cast<long double>(total));
    else
        scaled = done * 100 / total;
    percent = static_cast<std::uint8_t>(scaled & 0xFF);
    if (percent == old) return false;
    return force || step <= 0 || percent % step == 0;
}

// ---- volumes, files, temporary names ---------------------------------------------------------

void NextArjVolumeName(std::string& dir, std::string& name, std::string& number, std::string& fullPath) {
    const std::string current = AppendBackslash(platform::currentDirectory());
    const std::string base = fileNamePart(name);
    if (!base.empty() && platform::fileExists(current + base)) {
        dir = current;
    } else {
        const std::string folder = folderPart(name);
        dir = folder.empty() ? current : AppendBackslash(folder);
    }
    name = base.substr(0, base.find('.'));

    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), count);
    if (ec == std::errc::result_out_of_range)
        count = 1000;  // past the last volume either way
    else if (ec != std::errc() || end != number.data() + number.size())
        count = 0;
    if (count < std::numeric_limits<std::int64_t>::max()) ++count;
    number = std::to_string(count);

    const std::string extension = arj::volumeExtension(count);
    if (extension.empty()) {
        name.clear();
        fullPath.clear();
        return;
    }
    name += "." + extension;
    fullPath = dir + name;
}

bool IsPlainFile(const std::string& path) {
    const auto attributes = platform::fileAttributes(path);
    constexpr std::uint32_t kNotPlain = platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
                                        platform::kAttrDirectory | platform::kAttrVolumeId;
    return attributes && (*attributes & kNotPlain) == 0;
}

std::string TempDirectory() { return platform::tempDirectory(); }

std::string MakeTempFileName(std::string_view prefix) {
    const std::string_view lead = prefix.empty() ? std::string_view("BH") : prefix.substr(0, 2);
    const auto path = platform::makeTempFile(lead, TempDirectory());
    if (!path) throw E_RAISE(msg::OpenError);
    return *path;
}

} // namespace varno
