// Calendar arithmetic for TDateTime, DOS stamps and the bridge to Unix time.
//
// TDateTime counts days from 1899-12-30. For dates before that day the value is negative and
// the time of day is subtracted from the (negative) day number, so -1.25 is 1899-12-29 06:00;
// that keeps the integer part the day and the fraction's magnitude the time on both sides.
#include "platform/datetime.hpp"

#include <cerrno>
#include <cmath>
#include <limits>

namespace varno::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25'569;

// The last moment a DOS stamp can hold: 2107-12-31 23:59:58.
constexpr std::uint32_t kLastDosStamp =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
// 1980-01-01 00:00:00.
constexpr std::uint32_t kFirstDosStamp = (1u << 21) | (1u << 16);

constexpr bool isLeapYear(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int daysInMonth(std::int64_t year, int month) {
    constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date. Counts in 400-year eras of 146097
// days with March as the first month, so the leap day falls at the end of each year.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;                               // [0, 399]
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    std::int64_t year;
    int month;
    int day;
};

// The inverse of daysFromCivil.
constexpr CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;                                  // [0, 146096]
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;      // [0, 399]
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;                           // March = 0
    const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

static_assert(daysFromCivil(1970, 1, 1) == 0);
static_assert(daysFromCivil(1899, 12, 30) == -kUnixEpochDays);
static_assert(civilFromDays(-kUnixEpochDays).year == 1899);

// A date and time in the process's local zone, as mktime wants it; nullopt when the C library
// cannot represent the result.
std::optional<std::int64_t> localPartsToUnixTime(const DateTimeParts& parts) {
    std::tm tm{};
    tm.tm_year = parts.year - 1900;
    tm.tm_mon = parts.month - 1;
    tm.tm_mday = parts.day;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    tm.tm_isdst = -1;  // let the zone rules decide whether summer time applies
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    // -1 is also one second before the epoch; only errno tells the two apart.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::optional<DateTimeParts> unixTimeToLocalParts(std::int64_t seconds) {
    if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max())
        return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    DateTimeParts parts;
    parts.year = tm.tm_year + 1900;
    parts.month = tm.tm_mon + 1;
    parts.day = tm.tm_mday;
    parts.hour = tm.tm_hour;
    parts.minute = tm.tm_min;
    // A leap second (60) is shown as the last ordinary second of its minute.
    parts.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    return parts;
}

// Field validation shared by the stamp readers.
struct DosFields {
    int year, month, day, hour, minute, second;
};

std::optional<DosFields> unpackDosStamp(std::uint32_t stamp) {
    DosFields f{};
    f.second = static_cast<int>(stamp & 0x1F) * 2;
    f.minute = static_cast<int>((stamp >> 5) & 0x3F);
    f.hour = static_cast<int>((stamp >> 11) & 0x1F);
    f.day = static_cast<int>((stamp >> 16) & 0x1F);
    f.month = static_cast<int>((stamp >> 21) & 0x0F);
    f.year = static_cast<int>((stamp >> 25) & 0x7F) + 1980;
    if (f.second > 58 || f.minute > 59 || f.hour > 23) return std::nullopt;
    if (f.month < 1 || f.month > 12) return std::nullopt;
    if (f.day < 1 || f.day > daysInMonth(f.year, f.month)) return std::nullopt;
    return f;
}

std::uint32_t packDosStamp(const DateTimeParts& p) {
    if (p.year < 1980) return kFirstDosStamp;
    if (p.year > 2107) return kLastDosStamp;
    return (static_cast<std::uint32_t>(p.year - 1980) << 25) | (static_cast<std::uint32_t>(p.month) << 21) |
           (static_cast<std::uint32_t>(p.day) << 16) | (static_cast<std::uint32_t>(p.hour) << 11) |
           (static_cast<std::uint32_t>(p.minute) << 5) | static_cast<std::uint32_t>(p.second / 2);
}

// UTC calendar arithmetic, for counts the C library's time_t or tm cannot hold.
TDateTime unixTimeAsUtcDateTime(std::int64_t seconds) {
    // Floor division, written so that no intermediate product can overflow.
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        --days;
        secondOfDay += kSecondsPerDay;
    }
    const double day = static_cast<double>(days + kUnixEpochDays);
    const double time = static_cast<double>(secondOfDay) / static_cast<double>(kSecondsPerDay);
    return day < 0 ? day - time : day + time;
}

} // namespace

std::optional<TDateTime> encodeDateTime(const DateTimeParts& p) {
    if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12) return std::nullopt;
    if (p.day < 1 || p.day > daysInMonth(p.year, p.month)) return std::nullopt;
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
        p.millisecond < 0 || p.millisecond > 999)
        return std::nullopt;
    const double day = static_cast<double>(daysFromCivil(p.year, p.month, p.day) + kUnixEpochDays);
    const std::int64_t ms = ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    const double time = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
    return day < 0 ? day - time : day + time;
}

DateTimeParts decodeDateTime(TDateTime value) {
    // Values beyond any calendar a caller could show decode as the zero date.
    if (!std::isfinite(value) || std::fabs(value) > 1e9) return DateTimeParts{};
    std::int64_t day = static_cast<std::int64_t>(std::trunc(value));
    // Round to whole milliseconds so 0.5 / 86400 style fractions do not come out a tick short.
    std::int64_t ms = std::llround(std::fabs(value - std::trunc(value)) * static_cast<double>(kMsPerDay));
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        day += value < 0 ? -1 : 1;
    }
    const CivilDate date = civilFromDays(day - kUnixEpochDays);
    DateTimeParts parts;
    parts.year = static_cast<int>(date.year);
    parts.month = date.month;
    parts.day = date.day;
    parts.millisecond = static_cast<int>(ms % 1000);
    ms /= 1000;
    parts.second = static_cast<int>(ms % 60);
    ms /= 60;
    parts.minute = static_cast<int>(ms % 60);
    parts.hour = static_cast<int>(ms / 60);
    return parts;
}

std::optional<TDateTime> dosStampToDateTime(std::uint32_t stamp) {
    const auto f = unpackDosStamp(stamp);
    if (!f) return std::nullopt;
    return encodeDateTime({f->year, f->month, f->day, f->hour, f->minute, f->second, 0});
}

std::uint32_t dateTimeToDosStamp(TDateTime value) {
    return packDosStamp(decodeDateTime(value));
}

TDateTime unixTimeToLocalDateTime(std::int64_t seconds) {
    if (const auto parts = unixTimeToLocalParts(seconds)) {
        if (const auto value = encodeDateTime(*parts)) return *value;
    }
    return unixTimeAsUtcDateTime(seconds);
}

std::int64_t localDateTimeToUnixTime(TDateTime value) {
    const DateTimeParts parts = decodeDateTime(value);
    if (const auto t = localPartsToUnixTime(parts)) return *t;
    // Outside what the C library handles: count the days as if local time were UTC.
    const std::int64_t days = daysFromCivil(parts.year, parts.month, parts.day);
    return days * kSecondsPerDay + (parts.hour * 60 + parts.minute) * 60 + parts.second;
}

std::optional<std::int64_t> dosStampToUnixTime(std::uint32_t stamp) {
    const auto f = unpackDosStamp(stamp);
    if (!f) return std::nullopt;
    DateTimeParts parts{f->year, f->month, f->day, f->hour, f->minute, f->second, 0};
    if (const auto t = localPartsToUnixTime(parts)) return t;
    return daysFromCivil(f->year, f->month, f->day) * kSecondsPerDay + (f->hour * 60 + f->minute) * 60 + f->second;
}

std::uint32_t unixTimeToDosStamp(std::int64_t seconds) {
    if (const auto parts = unixTimeToLocalParts(seconds)) return packDosStamp(*parts);
    return seconds < 0 ? kFirstDosStamp : kLastDosStamp;
}

} // namespace varno::platform
