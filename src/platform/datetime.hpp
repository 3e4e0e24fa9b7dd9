#pragma once
// Dates as the components see them.
//
// TDateTime is a count of days since 1899-12-30 00:00 with the time of day as the fraction,
// the representation the component interfaces were designed around (29221.0 is 1980-01-01).
// DOS stamps are one 32-bit value: time in the low word (seconds/2 in bits 0-4, minutes
// 5-10, hours 11-15), date in the high word (day 0-4, month 5-8, years since 1980 9-15).
// Local time means the C library's time zone (TZ), as set for the process.

#include <cstdint>
#include <ctime>
#include <optional>

namespace varno {

using TDateTime = double;

inline constexpr TDateTime kDosEpoch = 29221.0; // 1980-01-01 00:00:00

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

namespace platform {

// Calendar arithmetic (proleptic Gregorian); nullopt for an impossible date or time.
std::optional<TDateTime> encodeDateTime(const DateTimeParts& parts);
DateTimeParts decodeDateTime(TDateTime value);

// DOS stamp <-> TDateTime (both in local wall-clock time, no zone arithmetic needed);
// nullopt when a field is out of range (month 0, day 31 of February, hour 25, ...).
std::optional<TDateTime> dosStampToDateTime(std::uint32_t stamp);
// Seconds are rounded down to even; dates before 1980 clamp to 1980-01-01 00:00:00 and
// after 2107 to the last representable stamp.
std::uint32_t dateTimeToDosStamp(TDateTime value);

// Seconds since the Unix epoch <-> local TDateTime, using the C library's zone rules.
TDateTime unixTimeToLocalDateTime(std::int64_t seconds);
std::int64_t localDateTimeToUnixTime(TDateTime value);

// DOS stamp (local time) <-> Unix time; nullopt when the stamp is invalid.
std::optional<std::int64_t> dosStampToUnixTime(std::uint32_t stamp);
std::uint32_t unixTimeToDosStamp(std::int64_t seconds);

} // namespace platform
} // namespace varno
