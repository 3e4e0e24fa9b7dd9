/*
 * Tests the archive framework helpers: path splitting and drive stripping, and the wildcard
 * matcher. The matcher is checked against fixed cases, against a literal reference matcher on
 * random texts, and on patterns that defeat plain backtracking. The file also covers octal
 * parsing, DOS and Unix date conversion, compression ratio and progress stepping, ARJ volume
 * naming, the plain-file check and temp file creation. Tests that touch the file system run in a
 * ScopedTempDir. Where needed, they switch the current folder or TMPDIR through small guards that
 * put the old value back on destruction.
 */
#include "archive/framework/helpers.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "archive/framework/messages.hpp"
#include "common/scoped_temp_dir.hpp"
#include "common/scoped_time_zone.hpp"
#include "platform/files.hpp"

namespace varno {
namespace {

using test::ScopedTempDir;

// ---- path helpers -------------------------------------------------------------------------------

struct TextCase {
    std::string in;
    std::string out;
};

// Each case is one call of StripDrive, so a prefix made of several removable parts loses only its
// first part.
class StripDriveTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StripDriveTest, Strips) { EXPECT_EQ(StripDrive(GetParam().in), GetParam().out); }

// The cases read as follows. A leading "\" loses one character, "X:" loses two even without a
// following backslash, and names with no drive or root stay unchanged.
INSTANTIATE_TEST_SUITE_P(Prefixes, StripDriveTest,
                         ::testing::Values(TextCase{"", ""}, TextCase{"\\a\\b", "a\\b"},
                                           TextCase{"\\\\server\\share", "\\server\\share"},  // one "\" per call
                                           TextCase{"C:\\a\\b.txt", "a\\b.txt"}, TextCase{"C:a.txt", "a.txt"},
                                           TextCase{"x:y:z", "y:z"},
                                           TextCase{"ab:\\c", "\\c"},  // ":\" anywhere: first three go
                                           TextCase{"a\\b", "a\\b"}, TextCase{"name", "name"}));

// Names split after the last "\" or ":", so "C:file" gives folder "C:" and name "file", and a
// trailing backslash leaves an empty name. AppendBackslash leaves an empty string empty rather
// than making it a root.
TEST(PathHelpers, SplitAppendAndConvert) {
    EXPECT_EQ(AppendBackslash(""), "");
    EXPECT_EQ(AppendBackslash("a"), "a\\");
    EXPECT_EQ(AppendBackslash("a\\"), "a\\");
    EXPECT_EQ(SlashToBackslash("a/b//c"), "a\\b\\\\c");
    EXPECT_EQ(fileNamePart("C:\\dir\\file.txt"), "file.txt");
    EXPECT_EQ(folderPart("C:\\dir\\file.txt"), "C:\\dir\\");
    EXPECT_EQ(fileNamePart("C:file"), "file");
    EXPECT_EQ(folderPart("C:file"), "C:");
    EXPECT_EQ(fileNamePart("file"), "file");
    EXPECT_EQ(folderPart("file"), "");
    EXPECT_EQ(fileNamePart("dir\\"), "");
    EXPECT_TRUE(HasWildcards("a*"));
    EXPECT_TRUE(HasWildcards("?"));
    EXPECT_FALSE(HasWildcards("a.b"));
}

// ---- wildcard matcher ---------------------------------------------------------------------------

struct MatchCase {
    std::string a;
    std::string b;
    // When set, only the text after the last "\" or ":" on each side is compared.
    bool namesOnly;
    bool expected;
};

// Found by gtest through argument lookup, so a failing case prints as its two texts instead of raw
// bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << '"' << c.a << "\" ~ \"" << c.b << '"' << (c.namesOnly ? " (names)" : "");
}

class MatchWildcardsTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchWildcardsTest, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(MatchWildcards(c.a, c.b, c.namesOnly), c.expected);
}

// Either side may hold wildcards, so several cases put the pattern second or spread "?" and "*"
// over both texts.
INSTANTIATE_TEST_SUITE_P(
    Rules, MatchWildcardsTest,
    ::testing::Values(
        MatchCase{"*.*", "README", true, true},          // a name without "." reads as "README.*"
        MatchCase{"README", "*.*", true, true},          // either side may hold the pattern
        MatchCase{"*.TXT", "a.txt", false, true},        // letters ignore case
        MatchCase{"ReadMe.Txt", "README.TXT", false, true},
        MatchCase{"A?C", "abc", false, true},
        MatchCase{"A?C", "abbc", false, false},
        MatchCase{"", "", false, false},
        MatchCase{"DIR\\FILE.TXT", "FILE.TXT", true, true},
        MatchCase{"DIR\\FILE.TXT", "FILE.TXT", false, false},
        MatchCase{"DIR/FILE.TXT", "dir\\file.txt", false, true},  // "/" is "\"
        MatchCase{"C:FILE.TXT", "FILE.TXT", true, true},          // ":" also ends a folder part
        MatchCase{"DIR\\", "*.*", true, false},          // a name part that vanished never matches
        MatchCase{"*.txt", "readme", false, false},
        MatchCase{"*.txt", "notes.txt.bak", false, false},
        MatchCase{"ABC", "ABC.*", false, true},
        MatchCase{"ABC", "ABD.*", false, false},
        MatchCase{"FILE.", "FILE", false, true},         // a final "." is dropped
        MatchCase{"README", "*.", false, true},
        MatchCase{"a?c", "ab?", false, true},            // "?" on both sides
        MatchCase{"*b", "a*", false, true},              // "*" on both sides
        MatchCase{"x*", "y*", false, false},
        MatchCase{"a*c*e", "abcde", false, true},
        MatchCase{"a*c*e", "abcdf", false, false},
        MatchCase{"*", "", false, true},                 // an empty text is matched by a leading star
        MatchCase{"", "x", false, false},
        MatchCase{"a**", "a", false, true},              // stars left over at the end are skipped
        MatchCase{"a?", "a", false, false}));

// The rules written out as plain recursion over copied strings, without any memo: slow but
// obviously literal. The matcher must agree with it on every small pair.
bool literalMatch(std::string a, std::string b, bool namesOnly) {
    // Taken before folder parts are cut, so a text that was given but loses its whole name to
    // namesOnly never matches. "DIR\" against "*.*" is false this way. Two texts that were empty
    // from the start fall to the empty-empty rule below.
    const bool aGiven = !a.empty(), bGiven = !b.empty();
    // Slashes become backslashes first, so namesOnly cuts at either separator.
    for (char& c : a)
        if (c == '/') c = '\\';
    for (char& c : b)
        if (c == '/') c = '\\';
    if (namesOnly) {
        a = a.substr(a.find_last_of("\\:") == std::string::npos ? 0 : a.find_last_of("\\:") + 1);
        b = b.substr(b.find_last_of("\\:") == std::string::npos ? 0 : b.find_last_of("\\:") + 1);
    }
    if ((aGiven && a.empty()) || (bGiven && b.empty())) return false;
    // A final "." is dropped. Otherwise a dotless side gains ".*" when the other side holds ".*".
    // The rule runs on a first and then on b, which sees a's new form. For example, "ABC" against
    // "ABC.*" becomes "ABC.*" on both sides.
    if (!a.empty() && a.back() == '.')
        a.pop_back();
    else if (a.find('.') == std::string::npos && b.find(".*") != std::string::npos)
        a += ".*";
    if (!b.empty() && b.back() == '.')
        b.pop_back();
    else if (b.find('.') == std::string::npos && a.find(".*") != std::string::npos)
        b += ".*";
    // Two empty texts never match. One empty text matches only when the other starts with "*", so
    // "*" against "" is true and "" against "x" is false.
    bool result = a.empty() && b.empty() ? false : a.empty() ? b[0] == '*' : b.empty() ? a[0] == '*' : true;
    std::size_t i = 0, j = 0;
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    // The texts are scanned in step. A "?" on either side consumes one character of each, so "a?c"
    // matches "ab?", and letters compare case-blind.
    while (result && i < a.size() && j < b.size()) {
        if (a[i] == '?' || b[j] == '?') {
            ++i, ++j;
        } else if (a[i] == '*' || b[j] == '*') {
            // The side holding the star tries the text after the star, by recursion, against the
            // other side from each later position. A star that ends its side leaves result true
            // and so matches all that remains.
            const bool starInA = a[i] == '*';
            const std::string& starry = starInA ? a : b;
            const std::string& other = starInA ? b : a;
            const std::size_t s = starInA ? i : j, o = starInA ? j : i;
            if (s + 1 < starry.size()) {
                result = false;
                for (std::size_t k = o; k < other.size() && !result; ++k)
                    result = literalMatch(starry.substr(s + 1), other.substr(k), namesOnly);
            }
            // Both indices jump to the end, which leaves the loop with result already settled and
            // makes the tail check below pass it through.
            i = a.size(), j = b.size();
        } else if (lower(a[i]) != lower(b[j])) {
            result = false;
        } else {
            ++i, ++j;
        }
    }
    // Whichever side still has text may hold only stars. "a**" against "a" matches, but "a?"
    // against "a" fails because "?" needs a character.
    if (result && i == a.size()) {
        while (j < b.size() && b[j] == '*') ++j;
        result = j == b.size();
    } else if (result) {
        while (i < a.size() && a[i] == '*') ++i;
        result = i == a.size();
    }
    return result;
}

TEST(MatchWildcards, AgreesWithTheLiteralRulesOnRandomTexts) {
    // A fixed seed makes any failing pair reproduce on every run.
    std::mt19937 random(20240229);
    // Holds letters of both cases, each wildcard, the separator and two dots, so dot rules come up
    // often; texts are 0 to 7 characters long.
    const std::string alphabet = "aB.*?.\\";
    const auto text = [&] {
        std::string s(random() % 8, ' ');
        for (char& c : s) c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int n = 0; n < 20000; ++n) {
        const std::string a = text(), b = text();
        // Even and odd rounds alternate, so half the pairs compare names only.
        const bool namesOnly = (n & 1) != 0;
        ASSERT_EQ(MatchWildcards(a, b, namesOnly), literalMatch(a, b, namesOnly))
            << '"' << a << "\" ~ \"" << b << '"' << (namesOnly ? " names" : "");
    }
}

// "*.*", the FileSpec of most runs, against names of every shape (wildcards, dots at
// either end, folders), on both sides.
TEST(MatchWildcards, StarDotStarFollowsTheLiteralRules) {
    std::mt19937 random(20261214);
    const std::string alphabet = "aB.*?.\\x";
    for (int n = 0; n < 20000; ++n) {
        std::string name(1 + random() % 9, ' ');
        for (char& c : name) c = alphabet[random() % alphabet.size()];
        const bool namesOnly = (n & 1) != 0;
        // Both argument orders are checked, since the dot rule is applied to the first text before
        // the second.
        ASSERT_EQ(MatchWildcards(name, "*.*", namesOnly), literalMatch(name, "*.*", namesOnly)) << name;
        ASSERT_EQ(MatchWildcards("*.*", name, namesOnly), literalMatch("*.*", name, namesOnly)) << name;
    }
}

struct HostileCase {
    std::string a;
    std::string b;
    bool expected;
};

class HostilePatternTest : public ::testing::TestWithParam<HostileCase> {};

// Patterns that take exponential time when matched by plain backtracking. Finishing at all
// under ctest's timeout is the check; the time itself belongs in a benchmark.
TEST_P(HostilePatternTest, FinishesWithTheRightAnswer) {
    const auto& c = GetParam();
    EXPECT_EQ(MatchWildcards(c.a, c.b, false), c.expected);
    EXPECT_EQ(MatchWildcards(c.b, c.a, false), c.expected);
}

// Concatenates n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each failing case can only be ruled out after every way of splitting the text among the stars
// has been tried, which plain backtracking does exponentially. For example, thirty "*a" against
// 250 "a"s matches, while adding a final "b" fails. The 5000-star case would make literalMatch
// above recurse once per star.
INSTANTIATE_TEST_SUITE_P(
    Patterns, HostilePatternTest,
    ::testing::Values(HostileCase{std::string(60, '*') + "b", std::string(250, 'a'), false},
                      HostileCase{repeat("*a", 30) + "b", std::string(250, 'a'), false},
                      HostileCase{repeat("*a", 30), std::string(250, 'a'), true},
                      HostileCase{repeat("*.", 30) + "x", repeat("a.", 120), false},
                      HostileCase{repeat("*?", 40) + "b", repeat("a*", 60), true},
                      HostileCase{std::string(5000, '*'), "*.*", true}));  // deep, not only wide

// ---- numbers and dates ----------------------------------------------------------------------------

TEST(OctalToInt, SkipsEverythingButOctalDigits) {
    // Non-octal characters are skipped rather than ending the parse. "17x7" reads 1, 7 and 7 as
    // 0177, "  12 34" reads 1, 2, 3, 4 as 01234 (668), and "89" has no octal digit, so it gives 0.
    EXPECT_EQ(OctalToInt(""), 0);
    EXPECT_EQ(OctalToInt("0000644 "), 0644);
    EXPECT_EQ(OctalToInt("  12 34"), 01234);
    EXPECT_EQ(OctalToInt("17x7"), 0177);
    EXPECT_EQ(OctalToInt("89"), 0);
    // Eleven sevens give 2^33 - 1, which needs more than 32 bits.
    EXPECT_EQ(OctalToInt("77777777777"), 077777777777);  // a full tar size field
}

TEST(SwapWords, ExchangesHalves) {
    // The high and low 16-bit halves change places.
    EXPECT_EQ(SwapWords(0x12345678u), 0x56781234u);
}

// The stamps are built with the year offset in bits 25 and up, the month from bit 21, the day from
// bit 16 and the hour from bit 11. A stamp of 1 has month 0 and is refused. Hour 12 adds half a
// day to the accepted leap-day value.
TEST(DosStampToDateTime, InvalidAndZeroStampsGiveTheEpoch) {
    EXPECT_EQ(DosStampToDateTime(0), kDosEpoch);
    EXPECT_EQ(DosStampToDateTime(0x00000001u), kDosEpoch);         // month 0
    EXPECT_EQ(DosStampToDateTime((43u << 25) | (2u << 21) | (29u << 16)), kDosEpoch);  // 2023-02-29
    EXPECT_EQ(DosStampToDateTime((20u << 25) | (2u << 21) | (29u << 16) | (12u << 11)), 36585.5);  // 2000-02-29 12:00
}

struct UnixDateCase {
    const char* zone;
    // Seconds since the Unix epoch, which may be negative.
    std::int64_t seconds;
    double expected;
};

class UnixTimeToDateTimeTest : public ::testing::TestWithParam<UnixDateCase> {};

// The result is days as a double, so EXPECT_NEAR absorbs fractions like 1/24 that binary cannot
// hold exactly. ScopedTimeZone sets a POSIX zone string for the call.
TEST_P(UnixTimeToDateTimeTest, GivesTheLocalDateTime) {
    test::ScopedTimeZone zone(GetParam().zone);
    EXPECT_NEAR(UnixTimeToDateTime(GetParam().seconds), GetParam().expected, 1e-9);
}

// 25569.0 is second 0 in UTC and each 86400 seconds adds 1.0. For example, 1625097600 / 86400 =
// 18809 days gives 44378, plus two summer hours in the CET zone. 315532800 is 3652 days and lands
// on kDosEpoch. "EST5" is five hours behind, so second 0 falls 19 hours into the previous day.
INSTANTIATE_TEST_SUITE_P(
    Values, UnixTimeToDateTimeTest,
    ::testing::Values(UnixDateCase{"UTC0", 0, 25569.0},              // the epoch itself is a date
                      UnixDateCase{"UTC0", 3600, 25569.0 + 1.0 / 24},
                      UnixDateCase{"UTC0", 86400, 25570.0},          // 1970-01-02 00:00:00
                      UnixDateCase{"UTC0", 86399, 25569.0 + 86399.0 / 86400},
                      UnixDateCase{"UTC0", 315532800, kDosEpoch},
                      UnixDateCase{"UTC0", -86400, 25568.0},         // before 1970 is not mirrored
                      UnixDateCase{"CET-1CEST,M3.5.0,M10.5.0/3", 0, 25569.0 + 1.0 / 24},
                      UnixDateCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1625097600, 44378.0 + 2.0 / 24},  // summer
                      UnixDateCase{"EST5", 0, 25568.0 + 19.0 / 24}));

// ---- ratio and progress -------------------------------------------------------------------------------

struct RatioCase {
    std::int64_t packed, unpacked;
    int expected;
};

class CompressionRatioTest : public ::testing::TestWithParam<RatioCase> {};

TEST_P(CompressionRatioTest, Computes) {
    EXPECT_EQ(CompressionRatio(GetParam().packed, GetParam().unpacked), GetParam().expected);
}

// From the cases, a real saving never shows as 0, and any size that is zero or negative, or packed
// not below unpacked, gives 0. Large sizes are divided by 100 before the ratio is taken.
INSTANTIATE_TEST_SUITE_P(Values, CompressionRatioTest,
                         ::testing::Values(RatioCase{0, 100, 0}, RatioCase{100, 0, 0}, RatioCase{0, 0, 0},
                                           RatioCase{100, 100, 0}, RatioCase{101, 100, 0}, RatioCase{50, 100, 50},
                                           RatioCase{995, 1000, 1},         // tiny saving still shows
                                           RatioCase{1, 3, 66}, RatioCase{99999, 100000, 1},
                                           RatioCase{1000000, 3000000, 66},  // scaled down by 100 first
                                           RatioCase{50, 1000000, 100},      // scaling leaves packed at 0
                                           RatioCase{1, INT64_MAX, 100},
                                           RatioCase{-5, 100, 0},            // sizes from a damaged header
                                           RatioCase{5, -100, 0}));

struct ProgressCase {
    bool force;
    int step;
    // The stored percent before the call; ProgressStep updates it through its reference.
    int percentBefore;
    std::int64_t total, done;
    bool notify;
    int percentAfter;
};

class ProgressStepTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressStepTest, Decides) {
    const auto& c = GetParam();
    // Passed as a uint8_t lvalue because ProgressStep writes the new percent back through it.
    std::uint8_t percent = static_cast<std::uint8_t>(c.percentBefore);
    EXPECT_EQ(ProgressStep(c.force, c.step, percent, c.total, c.done), c.notify);
    EXPECT_EQ(percent, c.percentAfter);
}

// From the cases, percent becomes done*100/total, so 55 of 1000 gives 5. A call notifies when done
// equals total, or when the percent changed and is a multiple of step or force is set. A total of
// 0 leaves percent as it was. INT64_MAX / 2 of INT64_MAX gives 49.99..., truncated to 49.
INSTANTIATE_TEST_SUITE_P(
    Values, ProgressStepTest,
    ::testing::Values(ProgressCase{false, 10, 0, 1000, 1000, true, 100},
                      ProgressCase{false, 10, 100, 1000, 1000, true, 100},  // the end always notifies
                      ProgressCase{false, 10, 0, 1000, 55, false, 5},       // not a multiple of the step
                      ProgressCase{true, 10, 0, 1000, 55, true, 5},
                      ProgressCase{false, 10, 0, 1000, 100, true, 10},
                      ProgressCase{false, 10, 10, 1000, 105, false, 10},    // no change
                      ProgressCase{true, 10, 10, 1000, 105, false, 10},
                      ProgressCase{false, 25, 20, 1000, 250, true, 25},
                      ProgressCase{false, 10, 7, 1000, 0, false, 7},
                      ProgressCase{false, 10, 7, 0, 10, false, 7},
                      ProgressCase{false, 10, 0, INT64_MAX, INT64_MAX / 2, false, 49}));

// 3e17 * 100 would exceed INT64_MAX, so the percent must be found without that product; the
// expected 30 and a notify follow.
TEST(ProgressStep, LargeCountsDoNotOverflow) {
    std::uint8_t percent = 0;
    EXPECT_TRUE(ProgressStep(false, 10, percent, 1'000'000'000'000'000'000, 300'000'000'000'000'000));
    EXPECT_EQ(percent, 30);
}

// ---- ARJ volume names ------------------------------------------------------------------------------

class ScopedCurrentDirectory {
public:
    // Saves the current folder before switching. The destructor restores it whether or not the
    // switch worked, and ok reports whether it did.
    explicit ScopedCurrentDirectory(const std::string& to) : m_saved(platform::currentDirectory()) {
        m_ok = platform::setCurrentDirectory(to);
    }
    ~ScopedCurrentDirectory() { platform::setCurrentDirectory(m_saved); }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_saved;
    bool m_ok = false;
};

struct VolumeCase {
    std::string name;
    // The volume counter as text; it may be unreadable, and after the call it holds the next
    // count.
    std::string number;
    std::string dir;  // "." stands for the current folder
    std::string nextName;
    std::string nextNumber;
    bool hasPath;
};

class NextArjVolumeNameTest : public ::testing::TestWithParam<VolumeCase> {};

// The empty temp folder is the current folder, so no file of the volume's name can be found there
// and the folder in the name is used. Starting fullPath as "stale" shows the call always
// overwrites it, with "" when there is no next name.
TEST_P(NextArjVolumeNameTest, Names) {
    const auto& c = GetParam();
    ScopedTempDir folder;
    ASSERT_TRUE(folder.valid());
    ScopedCurrentDirectory cwd(folder.component());
    ASSERT_TRUE(cwd.ok());
    const std::string current = AppendBackslash(platform::currentDirectory());

    std::string dir, name = c.name, number = c.number, fullPath = "stale";
    NextArjVolumeName(dir, name, number, fullPath);
    EXPECT_EQ(dir, c.dir == "." ? current : c.dir);
    EXPECT_EQ(name, c.nextName);
    EXPECT_EQ(number, c.nextNumber);
    EXPECT_EQ(fullPath, c.hasPath ? dir + c.nextName : "");
}

// From the cases, volume 0 (.ARJ) is followed by .A01, counts below 100 keep the "A" and later
// ones use all three digits. Past 999 there is no next name, yet the count still rises. The base
// name ends at the first ".".
INSTANTIATE_TEST_SUITE_P(
    Sequence, NextArjVolumeNameTest,
    ::testing::Values(VolumeCase{"C:\\ARC\\BACKUP.ARJ", "0", "C:\\ARC\\", "BACKUP.A01", "1", true},
                      VolumeCase{"C:\\ARC\\BACKUP.A01", "1", "C:\\ARC\\", "BACKUP.A02", "2", true},
                      VolumeCase{"C:\\ARC\\BACKUP.A09", "9", "C:\\ARC\\", "BACKUP.A10", "10", true},
                      VolumeCase{"C:\\ARC\\BACKUP.A98", "98", "C:\\ARC\\", "BACKUP.A99", "99", true},
                      VolumeCase{"C:\\ARC\\BACKUP.A99", "99", "C:\\ARC\\", "BACKUP.100", "100", true},
                      VolumeCase{"C:\\ARC\\BACKUP.998", "998", "C:\\ARC\\", "BACKUP.999", "999", true},
                      VolumeCase{"C:\\ARC\\BACKUP.999", "999", "C:\\ARC\\", "", "1000", false},
                      VolumeCase{"BACKUP.ARJ", "0", ".", "BACKUP.A01", "1", true},    // no folder: current
                      VolumeCase{"my.backup.arj", "0", ".", "my.A01", "1", true},     // up to the first "."
                      VolumeCase{"\\x\\B.ARJ", "junk", "\\x\\", "B.A01", "1", true},  // unreadable count: 0
                      VolumeCase{"\\x\\B.ARJ", "99999999999999999999", "\\x\\", "", "1001", false}));

// A file named like the volume in the current folder makes the current folder win over the folder
// in the given name.
TEST(NextArjVolumeName, PrefersAFileOfThatNameInTheCurrentFolder) {
    ScopedTempDir folder;
    ASSERT_TRUE(folder.valid());
    std::ofstream(folder.host("BACKUP.ARJ")) << "x";
    ScopedCurrentDirectory cwd(folder.component());
    ASSERT_TRUE(cwd.ok());

    std::string dir, name = "\\elsewhere\\BACKUP.ARJ", number = "0", fullPath;
    NextArjVolumeName(dir, name, number, fullPath);
    EXPECT_EQ(dir, AppendBackslash(platform::currentDirectory()));
    EXPECT_EQ(fullPath, dir + "BACKUP.A01");
}

// ---- files -------------------------------------------------------------------------------------------

TEST(IsPlainFile, RejectsEveryMarkedKind) {
    // Each rejected case differs from "plain" in one way: a leading dot, read-only mode 0444, a
    // folder, or a missing path.
    ScopedTempDir folder;
    ASSERT_TRUE(folder.valid());
    std::ofstream(folder.host("plain")) << "x";
    std::ofstream(folder.host(".hidden")) << "x";
    std::ofstream(folder.host("locked")) << "x";
    ASSERT_EQ(::chmod(folder.host("locked").c_str(), 0444), 0);
    ASSERT_TRUE(platform::createDirectories(folder.component("dir")));

    EXPECT_TRUE(IsPlainFile(folder.component("plain")));
    EXPECT_FALSE(IsPlainFile(folder.component(".hidden")));
    EXPECT_FALSE(IsPlainFile(folder.component("locked")));
    EXPECT_FALSE(IsPlainFile(folder.component("dir")));
    EXPECT_FALSE(IsPlainFile(folder.component("missing")));
}

// Sets TMPDIR for one test and restores the earlier value, or unsets it when there was none, so
// later tests see the original environment.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR")) m_saved = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (m_saved)
            ::setenv("TMPDIR", m_saved->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
    // Empty when TMPDIR was unset at construction.
    std::optional<std::string> m_saved;
};

// TempDirectory follows TMPDIR. Each call creates its file, and twenty calls give twenty distinct
// names. The prefix is shortened to two characters ("VARNO" gives "VA"), an empty prefix gives
// "BH", and "X" stays "X".
TEST(MakeTempFileName, CreatesUniqueFilesInTheTempFolder) {
    ScopedTempDir folder;
    ASSERT_TRUE(folder.valid());
    ScopedTmpdir tmp(folder.host());
    EXPECT_EQ(TempDirectory(), folder.component());

    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = MakeTempFileName("VARNO");
        EXPECT_EQ(name.rfind(folder.component() + "\\VA", 0), 0u) << name;
        EXPECT_TRUE(platform::fileExists(name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(MakeTempFileName("").rfind(folder.component() + "\\BH", 0), 0u);
    EXPECT_EQ(MakeTempFileName("X").rfind(folder.component() + "\\X", 0), 0u);
}

// TMPDIR names a folder that does not exist, so no file can be made and E_RAISE with OpenError is
// expected.
TEST(MakeTempFileName, RaisesOpenErrorWhenNoFileCanBeMade) {
    ScopedTempDir folder;
    ASSERT_TRUE(folder.valid());
    ScopedTmpdir tmp(folder.host("missing"));
    try {
        MakeTempFileName("BH");
        FAIL() << "no exception";
    } catch (const E_RAISE& e) {
        EXPECT_EQ(e.code(), msg::OpenError);
        EXPECT_STREQ(e.what(), "Error opening file");
    }
}

} // namespace
} // namespace varno
