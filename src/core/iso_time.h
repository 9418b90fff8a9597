// Reading and writing points in time as text: ISO 8601 date-times and HTTP (Internet Message
// Format) dates. All arithmetic is proleptic Gregorian on UTC; the process time zone is never used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::core {

// A date and time as an ISO 8601 text writes it, with its UTC offset when it has one.
struct IsoDateTime {
  int year = 1970;  // 1 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  std::optional<int> utc_offset_seconds;  // none for a time without an offset ("naive")

  bool has_offset() const { return utc_offset_seconds.has_value(); }
  // The instant: the fields less the offset. A time without an offset is read as UTC here; the
  // caller decides whether such a time is acceptable.
  std::int64_t epoch_microseconds() const;
  double epoch_seconds() const;

  bool operator==(const IsoDateTime&) const = default;
};

// Parses the extended ISO 8601 calendar form:
//   YYYY-MM-DD, optionally followed by "T" (or a blank) and HH[:MM[:SS[.fraction]]], optionally
//   followed by "Z" or an offset +HH, +HH:MM, +HHMM or +HH:MM:SS (or with "-").
// A fraction has one or more digits ("." or ","); digits beyond the sixth are dropped. Dates that
// do not exist (February 30), hour 24, second 60 and offsets of a day or more are refused.
// Returns nullopt for anything else, surrounding blanks included.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);
// The same, but throws ValueError "Invalid isoformat string: '<text>'" where the other gives none.
IsoDateTime require_iso_datetime(std::string_view text);

// The UTC fields of an instant (utc_offset_seconds = 0). Throws ValueError outside years 1..9999.
IsoDateTime utc_datetime(std::int64_t epoch_microseconds);

// Seconds as a double to whole microseconds, rounding half to even (so 1.9999996 s is 2.000000 s).
// Throws ValueError for NaN and infinities.
std::int64_t to_epoch_microseconds(double epoch_seconds);

enum class IsoFraction {
  milliseconds,             // always ".mmm", the microseconds truncated
  microseconds_if_nonzero,  // ".ffffff" when the microseconds are not zero, else nothing
};
enum class UtcDesignator {
  z,       // "...Z"
  offset,  // "...+00:00"
};

// An instant in UTC as ISO 8601 text, for example "2026-12-17T18:15:51.123Z" (milliseconds, Z) or
// "2026-12-17T18:15:51.123456+00:00" (microseconds, offset). Throws ValueError outside years
// 1..9999.
std::string format_iso_utc_microseconds(std::int64_t epoch_microseconds, IsoFraction fraction,
                                        UtcDesignator designator);
// The same for seconds as a double, first taken to the nearest microsecond.
std::string format_iso_utc(double epoch_seconds, IsoFraction fraction, UtcDesignator designator);
// The program's canonical time stamp: "2026-12-17T18:15:51.123Z".
std::string iso_utc_millis_z(double epoch_seconds);

// Seconds since the epoch of an Internet date-time: the HTTP date "Thu, 17 Dec 2026 18:15:51 GMT"
// and the other forms of RFC 5322 and its predecessors (day name optional, two-digit years,
// seconds optional, zones as "GMT", "UT", "UTC", "Z", "+0200", "-0500" and the North American
// names such as "EST"), the RFC 850 form "Thursday, 17-Dec-26 18:15:51 GMT" and the asctime form
// followed by a zone. A text without a zone, with the unknown zone "-0000", or with a date or time
// that does not exist gives nullopt.
std::optional<std::int64_t> parse_http_date(std::string_view text);
// "Thu, 17 Dec 2026 18:15:51 GMT"; the fraction of the second is dropped (rounded down).
std::string format_http_date(double epoch_seconds);

// The English three-letter name of `month` (1 to 12), whatever the process locale: "Mar".
// Empty outside that range.
std::string_view month_abbreviation(int month);

}  // namespace wendral::core
