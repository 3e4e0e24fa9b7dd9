/*
 * Tests the date and time conversions. A TDateTime is a double: its whole part counts days from
 * 1899-12-30 and its fraction is the time of day. encodeDateTime and decodeDateTime convert to and
 * from calendar fields. DOS stamps are packed 32-bit date/time words that convert to TDateTime,
 * clamp to their range and keep even seconds only. Unix seconds convert through the local zone,
 * which each test sets with ScopedTimeZone, so results do not depend on the machine's zone. The
 * tables pin leap years, the range limits, rounding, rejected fields and daylight saving.
 */
#include "platform/datetime.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "common/scoped_time_zone.hpp"

namespace varno::platform {

// Lets gtest show a DateTimeParts in failure messages as year-month-day
// hour:minute:second.millisecond instead of raw bytes.
void PrintTo(const DateTimeParts& p, std::ostream* os) {
    *os << p.year << '-' << p.month << '-' << p.day << ' ' << p.hour << ':' << p.minute << ':' << p.second << '.'
        << p.millisecond;
}

namespace {

// Compares all seven fields one by one. Callers pair it with PrintToString so that a mismatch
// shows the decoded value.
bool sameParts(const DateTimeParts& a, const DateTimeParts& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.millisecond == b.millisecond;
}

// A stamp from raw field values, so impossible values can be written too.
constexpr std::uint32_t rawStamp(unsigned yearsSince1980, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                 unsigned twoSeconds) {
    // Bit layout: year offset in bits 25 and up, month at 21, day at 16, hour at 11, minute at 5,
    // and seconds divided by two in the low five bits. For example, rawStamp(0, 1, 1, 0, 0, 0) is
    // (1 << 21) | (1 << 16) = 0x00210000, which is 1980-01-01 00:00.
    return (yearsSince1980 << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | twoSeconds;
}

// ---- calendar -------------------------------------------------------------------------

struct CalendarCase {
    DateTimeParts parts;
    double value;
};

class CalendarTest : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(CalendarTest, EncodesAndDecodes) {
    const auto& c = GetParam();
    const auto encoded = encodeDateTime(c.parts);
    ASSERT_TRUE(encoded.has_value());
    // Encoding is compared with a tolerance, while decoding must give the exact fields, so the
    // rounding of decodeDateTime is what the test relies on.
    EXPECT_NEAR(*encoded, c.value, 1e-9);
    EXPECT_TRUE(sameParts(decodeDateTime(c.value), c.parts)) << ::testing::PrintToString(decodeDateTime(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    KnownDays, CalendarTest,
    ::testing::Values(CalendarCase{{1899, 12, 30, 0, 0, 0, 0}, 0.0},
                      CalendarCase{{1980, 1, 1, 0, 0, 0, 0}, kDosEpoch},
                      CalendarCase{{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
                      CalendarCase{{1970, 1, 1, 12, 0, 0, 0}, 25569.5},
                      CalendarCase{{1900, 3, 1, 0, 0, 0, 0}, 61.0},         // 1900 is not a leap year
                      CalendarCase{{2000, 2, 29, 18, 0, 0, 0}, 36585.75},   // 2000 is
                      CalendarCase{{2024, 2, 29, 0, 0, 0, 0}, 45351.0},
                      CalendarCase{{2100, 3, 1, 0, 0, 0, 0}, 73110.0},
                      CalendarCase{{1600, 2, 29, 0, 0, 0, 0}, -109512.0},
                      CalendarCase{{1899, 12, 29, 6, 0, 0, 0}, -1.25},      // time subtracts before day 0
                      CalendarCase{{9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + 86399.999 / 86400.0},
                      CalendarCase{{1, 1, 1, 0, 0, 0, 0}, -693593.0}));

class ImpossibleDateTest : public ::testing::TestWithParam<DateTimeParts> {};

TEST_P(ImpossibleDateTest, IsRejected) { EXPECT_FALSE(encodeDateTime(GetParam()).has_value()); }

// Each row breaks one field: February 29 in common years, 31 April, month 0 or 13, day 0, hour 24,
// minute 60, second 60, millisecond 1000, a negative hour, and the years 0 and 10000 just outside
// 1 to 9999.
INSTANTIATE_TEST_SUITE_P(Fields, ImpossibleDateTest,
                         ::testing::Values(DateTimeParts{1900, 2, 29, 0, 0, 0, 0}, DateTimeParts{2100, 2, 29, 0, 0, 0, 0},
                                           DateTimeParts{2023, 2, 29, 0, 0, 0, 0}, DateTimeParts{2023, 4, 31, 0, 0, 0, 0},
                                           DateTimeParts{2023, 13, 1, 0, 0, 0, 0}, DateTimeParts{2023, 0, 1, 0, 0, 0, 0},
                                           DateTimeParts{2023, 1, 0, 0, 0, 0, 0}, DateTimeParts{2023, 1, 1, 24, 0, 0, 0},
                                           DateTimeParts{2023, 1, 1, 0, 60, 0, 0}, DateTimeParts{2023, 1, 1, 0, 0, 60, 0},
                                           DateTimeParts{2023, 1, 1, 0, 0, 0, 1000}, DateTimeParts{2023, 1, 1, -1, 0, 0, 0},
                                           DateTimeParts{0, 1, 1, 0, 0, 0, 0}, DateTimeParts{10000, 1, 1, 0, 0, 0, 0}));

TEST(Calendar, EveryDayOfFourCenturiesRoundTrips) {
    // Walks 1800-01-01 .. 2199-12-31 day by day: each day is one more than the day before and
    // decodes to itself, which pins the leap rules of all 400 years.
    auto previous = encodeDateTime({1799, 12, 31, 0, 0, 0, 0});
    ASSERT_TRUE(previous);
    for (int year = 1800; year < 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                const DateTimeParts parts{year, month, day, 0, 0, 0, 0};
                const auto value = encodeDateTime(parts);
                // The loop tries day 31 of every month. Days that do not exist encode to nothing
                // and are skipped, so previous stays on the last real day.
                if (!value) continue;
                // Uses exact equality on doubles. Whole day counts in this range are exact in a
                // double.
                ASSERT_EQ(*value, *previous + 1) << year << '-' << month << '-' << day;
                ASSERT_TRUE(sameParts(decodeDateTime(*value), parts));
                previous = value;
            }
        }
    }
}

TEST(Calendar, TimeOfDayRoundsToTheNearestMillisecond) {
    // One second before midnight, written with the error a double sum carries.
    const double value = 45000.0 + 86399.0 / 86400.0;
    // 45000 is 2023-03-15. Adding 86399/86400 leaves the sum slightly off, and rounding to the
    // nearest millisecond still gives 23:59:59.000.
    EXPECT_TRUE(sameParts(decodeDateTime(value), {2023, 3, 15, 23, 59, 59, 0}));
    // Just short of the next day rounds up into it rather than showing 24:00.
    EXPECT_TRUE(sameParts(decodeDateTime(45001.0 - 1e-10), {2023, 3, 16, 0, 0, 0, 0}));
}

// ---- DOS stamps -------------------------------------------------------------------------

struct StampCase {
    std::uint32_t stamp;
    DateTimeParts parts;
};

class DosStampTest : public ::testing::TestWithParam<StampCase> {};

// Each stamp must decode to the listed fields and encode back to the same 32-bit value, so the two
// directions agree.
TEST_P(DosStampTest, ReadsAndWritesBack) {
    const auto& c = GetParam();
    const auto value = dosStampToDateTime(c.stamp);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(sameParts(decodeDateTime(*value), c.parts)) << ::testing::PrintToString(decodeDateTime(*value));
    EXPECT_EQ(dateTimeToDosStamp(*value), c.stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Valid, DosStampTest,
    ::testing::Values(StampCase{0x00210000u, {1980, 1, 1, 0, 0, 0, 0}},
                      StampCase{rawStamp(44, 2, 29, 13, 45, 29), {2024, 2, 29, 13, 45, 58, 0}},
                      StampCase{rawStamp(20, 2, 29, 0, 0, 0), {2000, 2, 29, 0, 0, 0, 0}},
                      StampCase{rawStamp(127, 12, 31, 23, 59, 29), {2107, 12, 31, 23, 59, 58, 0}},
                      StampCase{rawStamp(15, 6, 30, 12, 30, 1), {1995, 6, 30, 12, 30, 2, 0}}));

class InvalidDosStampTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(InvalidDosStampTest, IsRejected) {
    EXPECT_FALSE(dosStampToDateTime(GetParam()).has_value());
    // The Unix conversion must reject the same stamps as the TDateTime conversion.
    EXPECT_FALSE(dosStampToUnixTime(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Fields, InvalidDosStampTest,
                         ::testing::Values(0u,                                  // month and day 0
                                           rawStamp(10, 0, 1, 0, 0, 0),         // month 0
                                           rawStamp(10, 13, 1, 0, 0, 0),        // month 13
                                           rawStamp(10, 1, 0, 0, 0, 0),         // day 0
                                           rawStamp(10, 2, 30, 0, 0, 0),        // 30 February
                                           rawStamp(43, 2, 29, 0, 0, 0),        // 2023 is not a leap year
                                           rawStamp(120, 2, 29, 0, 0, 0),       // nor is 2100
                                           rawStamp(10, 4, 31, 0, 0, 0),        // 31 April
                                           rawStamp(10, 1, 1, 24, 0, 0),        // hour 24
                                           rawStamp(10, 1, 1, 0, 60, 0),        // minute 60
                                           rawStamp(10, 1, 1, 0, 0, 30)));      // second 60

struct ClampCase {
    DateTimeParts parts;
    std::uint32_t stamp;
};

class DosStampClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(DosStampClampTest, RoundsAndClamps) {
    const auto value = encodeDateTime(GetParam().parts);
    ASSERT_TRUE(value);
    EXPECT_EQ(dateTimeToDosStamp(*value), GetParam().stamp);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DosStampClampTest,
    ::testing::Values(ClampCase{{2001, 5, 6, 7, 8, 9, 0}, rawStamp(21, 5, 6, 7, 8, 4)},       // odd second down
                      ClampCase{{2001, 5, 6, 23, 59, 59, 999}, rawStamp(21, 5, 6, 23, 59, 29)},  // never up a day
                      ClampCase{{1979, 12, 31, 23, 59, 59, 0}, rawStamp(0, 1, 1, 0, 0, 0)},
                      ClampCase{{1899, 12, 30, 0, 0, 0, 0}, rawStamp(0, 1, 1, 0, 0, 0)},
                      ClampCase{{2108, 1, 1, 0, 0, 0, 0}, rawStamp(127, 12, 31, 23, 59, 29)}));

// ---- Unix time, local zone ------------------------------------------------------------------

struct UnixCase {
    const char* zone;
    std::int64_t seconds;
    DateTimeParts local;
};

class UnixTimeTest : public ::testing::TestWithParam<UnixCase> {};

TEST_P(UnixTimeTest, ConvertsThroughTheZoneRules) {
    const auto& c = GetParam();
    // The zone is set for this scope only, so the next case starts from its own zone.
    test::ScopedTimeZone zone(c.zone);
    const TDateTime value = unixTimeToLocalDateTime(c.seconds);
    EXPECT_TRUE(sameParts(decodeDateTime(value), c.local)) << ::testing::PrintToString(decodeDateTime(value));
    // Converting back to seconds must give the starting count, so local time is decoded and
    // re-encoded through the same zone rules.
    EXPECT_EQ(localDateTimeToUnixTime(value), c.seconds);
}

// A POSIX TZ string: standard time is one hour ahead of UTC, with summer time between the March
// and October transition rules it gives.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

INSTANTIATE_TEST_SUITE_P(
    Zones, UnixTimeTest,
    ::testing::Values(UnixCase{"UTC0", 0, {1970, 1, 1, 0, 0, 0, 0}},
                      UnixCase{"UTC0", 3600, {1970, 1, 1, 1, 0, 0, 0}},
                      // A whole day is the next midnight, not 00:00:01 of the same day.
                      UnixCase{"UTC0", 86400, {1970, 1, 2, 0, 0, 0, 0}},
                      UnixCase{"UTC0", -1, {1969, 12, 31, 23, 59, 59, 0}},
                      UnixCase{"UTC0", 951782400, {2000, 2, 29, 0, 0, 0, 0}},
                      UnixCase{"UTC0", 4102444800, {2100, 1, 1, 0, 0, 0, 0}},
                      UnixCase{kCentralEurope, 0, {1970, 1, 1, 1, 0, 0, 0}},
                      UnixCase{kCentralEurope, 1610712000, {2021, 1, 15, 13, 0, 0, 0}},    // winter: +1
                      UnixCase{kCentralEurope, 1625097600, {2021, 7, 1, 2, 0, 0, 0}},      // summer: +2
                      UnixCase{"EST5", 0, {1969, 12, 31, 19, 0, 0, 0}}));

TEST(DosStampUnixTime, UsesLocalTime) {
    test::ScopedTimeZone zone(kCentralEurope);
    // 1980-01-01 00:00:00 local is 1979-12-31 23:00:00 UTC.
    EXPECT_EQ(dosStampToUnixTime(0x00210000u), 315532800 - 3600);
    // 2021-07-01 02:00:01 local (summer time) is stored with the second rounded down.
    EXPECT_EQ(unixTimeToDosStamp(1625097601), rawStamp(41, 7, 1, 2, 0, 0));
    EXPECT_EQ(dosStampToUnixTime(rawStamp(41, 7, 1, 2, 0, 0)), 1625097600);
}

TEST(DosStampUnixTime, ClampsOutsideTheStampRange) {
    test::ScopedTimeZone zone("UTC0");
    // Unix time 0 is 1970, before the stamp range, so the result clamps to 1980-01-01.
    EXPECT_EQ(unixTimeToDosStamp(0), rawStamp(0, 1, 1, 0, 0, 0));
    // Five billion seconds lie in 2128, past the 2107 limit, so the result clamps to the largest
    // stamp.
    EXPECT_EQ(unixTimeToDosStamp(5000000000), rawStamp(127, 12, 31, 23, 59, 29));  // year 2128
    EXPECT_EQ(unixTimeToDosStamp(INT64_MAX), rawStamp(127, 12, 31, 23, 59, 29));
    // INT64_MIN must clamp to the lower end and not overflow while converting.
    EXPECT_EQ(unixTimeToDosStamp(INT64_MIN), rawStamp(0, 1, 1, 0, 0, 0));
}

TEST(UnixTime, ExtremeCountsDoNotFail) {
    test::ScopedTimeZone zone("UTC0");
    // Beyond what struct tm holds the count is still placed on the calendar (as UTC).
    EXPECT_TRUE(std::isfinite(unixTimeToLocalDateTime(INT64_MAX)));
    EXPECT_TRUE(std::isfinite(unixTimeToLocalDateTime(INT64_MIN)));
    // 253402300799 seconds is the last second of year 9999 in UTC, which must still decode
    // exactly.
    EXPECT_TRUE(sameParts(decodeDateTime(unixTimeToLocalDateTime(253402300799)), {9999, 12, 31, 23, 59, 59, 0}));
}

} // namespace
} // namespace varno::platform
