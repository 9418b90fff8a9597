/*
 * Converts between ISO date texts, Internet dates and counts since 1970-01-01 UTC. ISO text is
 * read by a Cursor into IsoDateTime fields, while an Internet date is cut into tokens and goes
 * straight to whole seconds. Output runs the other way: a count becomes fields in utc_datetime,
 * and the fields become text. Both directions meet in days_from_civil and civil_from_days, which
 * undo each other. The optional-returning parsers answer bad text with nullopt, whereas numbers
 * outside the supported years throw ValueError.
 */
#include "core/iso_time.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/ascii_case.h"
#include "core/errors.h"
#include "core/numbers.h"
#include "core/split_text.h"

namespace wendral::core {

namespace {

constexpr std::int64_t MICROSECONDS_PER_SECOND = 1'000'000;
constexpr std::int64_t SECONDS_PER_DAY = 86'400;
constexpr std::int64_t MICROSECONDS_PER_DAY = SECONDS_PER_DAY * MICROSECONDS_PER_SECOND;
constexpr int MIN_YEAR = 1;
constexpr int MAX_YEAR = 9999;

constexpr std::array<std::string_view, 12> MONTH_ABBREVIATIONS = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 12> MONTH_NAMES = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> DAY_ABBREVIATIONS = {"Sun", "Mon", "Tue", "Wed",
                                                               "Thu", "Fri", "Sat"};

bool is_leap_year(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, as it indexes the table directly.
  return month == 2 && is_leap_year(year) ? 29 : DAYS[static_cast<std::size_t>(month - 1)];
}

bool is_valid_date(int year, int month, int day) {
  // The order matters: days_in_month is reached only once the month is known to be in range.
  return year >= MIN_YEAR && year <= MAX_YEAR && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(year, month);
}

// Days since 1970-01-01 of a proleptic Gregorian date (after H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end, where it shifts no later month.
  year -= month <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are moved down by 399 first: year -1 gives
  // -400 / 400 = era -1, not 0. An era is 400 years, after which the calendar repeats.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  // March becomes month 0 and February month 11. The fraction 153 / 5 reproduces the run of 31-
  // and 30-day months: April is 1, and (153 + 2) / 5 = 31 days precede it.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date is year 369 of era 4,
  // day 306: 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// The inverse of days_from_civil, with the same eras and March-based years. The year stays 64-bit
// and unchecked, so utc_datetime can test its range before narrowing it.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Taking out the leap days first makes a plain division by 365 work. Day 135080 of an era gives
  // (135080 - 92 + 3 - 0) / 365 = 369. The last term keeps the era's final day in year 399.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  // Undoes the March start: January and February go back to the following calendar year.
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// 0 = Sunday.
int weekday_from_days(std::int64_t days) {
  // Day 0 was a Thursday, hence (0 + 4) % 7 = 4. The second form keeps earlier days out of
  // negative remainders: day -5 gives 0 + 6 = 6, a Saturday.
  return static_cast<int>(days >= -4 ? (days + 4) % 7 : (days + 5) % 7 + 6);
}

// Rounds down where the built-in division rounds towards zero, so a moment before 1970 lands in
// the day or second that contains it: -1 divided by 86400 gives -1, not 0.
std::int64_t floor_divide(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads fixed-width fields of an ISO text from left to right.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool at_end() const { return position_ == text_.size(); }
  bool peek_is(char c) const { return !at_end() && text_[position_] == c; }
  // Moves on only when the character matches, so callers can try one alternative after another at
  // the same place.
  bool accept(char c) {
    if (!peek_is(c)) return false;
    ++position_;
    return true;
  }
  // Looks without moving. The length test comes first, so no index passes the end of the text.
  bool digits_ahead(std::size_t count) const {
    if (text_.size() - position_ < count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!is_digit(text_[position_ + i])) return false;
    }
    return true;
  }
  // Exactly `count` digits.
  std::optional<int> number(std::size_t count) {
    if (!digits_ahead(count)) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + (text_[position_++] - '0');
    return value;
  }
  // Two digits into `field` when they are no more than `max`; false (field untouched) otherwise.
  bool two_digits_up_to(int max, int& field) {
    // The two digits are consumed even when their value is too large; a caller gives up on false
    // instead of trying another reading.
    const std::optional<int> value = number(2);
    if (!value || *value > max) return false;
    field = *value;
    return true;
  }
  // One or more digits read as a fraction of a second, truncated to microseconds.
  std::optional<int> fraction_microseconds() {
    if (!digits_ahead(1)) return std::nullopt;
    int value = 0;
    int scale = 100'000;
    // Each digit is worth a tenth of the one before: "25" gives 200000 + 50000. After six digits
    // the scale is 0, so further digits are consumed but add nothing, and "1234567" gives 123456.
    while (digits_ahead(1)) {
      value += (text_[position_++] - '0') * scale;
      scale /= 10;
    }
    return value;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

// "Z", or +HH, +HH:MM, +HHMM, +HH:MM:SS, +HHMMSS (or with "-"), to seconds east of UTC.
std::optional<int> parse_iso_offset(Cursor& cursor) {
  if (cursor.accept('Z')) return 0;
  int sign = 0;
  if (cursor.accept('+')) {
    sign = 1;
  } else if (cursor.accept('-')) {
    sign = -1;
  } else {
    return std::nullopt;
  }
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  if (!cursor.two_digits_up_to(99, hours)) return std::nullopt;
  // The first separator settles the style for the rest. A mixed offset such as "+02:3015" stops
  // after the minutes, and parse_iso_datetime then rejects it for the characters left over.
  const bool extended = cursor.accept(':');
  if (extended || cursor.digits_ahead(2)) {
    if (!cursor.two_digits_up_to(59, minutes)) return std::nullopt;
    if (extended ? cursor.accept(':') : cursor.digits_ahead(2)) {
      if (!cursor.two_digits_up_to(59, seconds)) return std::nullopt;
    }
  }
  const int total = hours * 3600 + minutes * 60 + seconds;
  // Hours were allowed up to 99 above, so this is the real limit: "+23:59:59" is 86399 seconds and
  // passes, "+24:00" is 86400 and does not.
  if (total >= SECONDS_PER_DAY) return std::nullopt;
  return sign * total;
}

// Microseconds since the epoch of calendar fields (already valid) less an offset.
std::int64_t fields_to_epoch_microseconds(int year, int month, int day, int hour, int minute,
                                          int second, int microsecond, int offset_seconds) {
  // East of UTC the local clock is ahead, so the offset is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  const std::int64_t seconds = days_from_civil(year, month, day) * SECONDS_PER_DAY + hour * 3600 +
                               minute * 60 + second - offset_seconds;
  return seconds * MICROSECONDS_PER_SECOND + microsecond;
}

void append_padded(std::string& out, std::int64_t value, int width) {
  out += zero_padded(value, width);
}

// "HH:MM:SS" of the fields.
void append_clock(std::string& out, const IsoDateTime& fields) {
  append_padded(out, fields.hour, 2);
  out.push_back(':');
  append_padded(out, fields.minute, 2);
  out.push_back(':');
  append_padded(out, fields.second, 2);
}

// ---- Internet dates ----

std::vector<std::string_view> split_blanks(std::string_view text) {
  // The tokens are views into the caller's text and hold only as long as it does. Runs of blanks
  // produce no empty token, which lets parse_http_date look at a token's last character directly.
  std::vector<std::string_view> tokens;
  std::size_t position = 0;
  const auto is_blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (position < text.size()) {
    while (position < text.size() && is_blank(text[position])) ++position;
    const std::size_t start = position;
    while (position < text.size() && !is_blank(text[position])) ++position;
    if (position > start) tokens.push_back(text.substr(start, position - start));
  }
  return tokens;
}

// An optionally signed decimal integer of at most nine digits.
std::optional<int> parse_small_int(std::string_view text) {
  int sign = 1;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  // Nine digits stay below the limit of a 32-bit int, so the sum cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return sign * value;
}

std::optional<int> month_from_name(std::string_view name) {
  const std::string lowered = ascii_lower(name);
  for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
    // Only the full name or its first three letters match; "Sept" is refused.
    if (lowered == MONTH_NAMES[i] || lowered == MONTH_NAMES[i].substr(0, 3)) {
      return static_cast<int>(i + 1);
    }
  }
  return std::nullopt;
}

// Knows the three-letter forms only. A full name such as "Sunday," is dropped by parse_http_date
// because of its comma.
bool is_day_name(std::string_view token) {
  const std::string lowered = ascii_lower(token);
  for (std::string_view day : DAY_ABBREVIATIONS) {
    if (lowered == ascii_lower(day)) return true;
  }
  return false;
}

// Seconds east of UTC of a zone token; nullopt for none, an unknown name or "-0000" (which
// RFC 5322 reserves for "local time, zone unknown").
std::optional<int> zone_offset_seconds(std::string_view token) {
  struct NamedZone {
    std::string_view name;
    int hours;
  };
  static constexpr NamedZone NAMED_ZONES[] = {
      {"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"AST", -4}, {"ADT", -3}, {"EST", -5},
      {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7},
  };
  const std::string upper_token = ascii_upper(token);
  for (const NamedZone& zone : NAMED_ZONES) {
    if (upper_token == zone.name) return zone.hours * 3600;
  }
  const std::optional<int> number = parse_small_int(token);
  if (!number) return std::nullopt;
  // Zero has no sign once it is a number, so the minus of "-0000" must be read from the token.
  if (*number == 0 && token.front() == '-') return std::nullopt;
  // The digits are HHMM, split on the magnitude so that the sign covers both parts: "-0330" gives
  // 3 hours and 30 minutes, thus -12600 seconds.
  const int magnitude = std::abs(*number);
  const int hours = magnitude / 100;
  const int minutes = magnitude % 100;
  if (minutes > 59 || hours > 23) return std::nullopt;
  return (*number < 0 ? -1 : 1) * (hours * 3600 + minutes * 60);
}

std::string_view drop_trailing_comma(std::string_view token) {
  if (!token.empty() && token.back() == ',') token.remove_suffix(1);
  return token;
}

}  // namespace

std::int64_t IsoDateTime::epoch_microseconds() const {
  // Fields without an offset are taken as UTC.
  return fields_to_epoch_microseconds(year, month, day, hour, minute, second, microsecond,
                                      utc_offset_seconds.value_or(0));
}

double IsoDateTime::epoch_seconds() const {
  const std::int64_t micros = epoch_microseconds();
  // Rounding down leaves a remainder of 0 to 999999 before 1970 as well: -250000 microseconds
  // become -1 + 0.75 seconds.
  const std::int64_t whole = floor_divide(micros, MICROSECONDS_PER_SECOND);
  return static_cast<double>(whole) +
         static_cast<double>(micros - whole * MICROSECONDS_PER_SECOND) / 1e6;
}

std::optional<IsoDateTime> parse_iso_datetime(std::string_view text) {
  Cursor cursor(text);
  IsoDateTime result;
  const std::optional<int> year = cursor.number(4);
  if (!year || !cursor.accept('-')) return std::nullopt;
  const std::optional<int> month = cursor.number(2);
  if (!month || !cursor.accept('-')) return std::nullopt;
  const std::optional<int> day = cursor.number(2);
  if (!day || !is_valid_date(*year, *month, *day)) return std::nullopt;
  result.year = *year;
  result.month = *month;
  result.day = *day;
  // A date alone is a complete text: midnight, with no offset set.
  if (cursor.at_end()) return result;

  if (!cursor.accept('T') && !cursor.accept(' ')) return std::nullopt;
  if (!cursor.two_digits_up_to(23, result.hour)) return std::nullopt;
  // Each smaller unit is looked for only after the larger one, so "T18" and "T18:15" are accepted,
  // but a fraction needs seconds before it. "T1815" fails, as its "15" is then tried as an offset.
  if (cursor.accept(':')) {
    if (!cursor.two_digits_up_to(59, result.minute)) return std::nullopt;
    if (cursor.accept(':')) {
      if (!cursor.two_digits_up_to(59, result.second)) return std::nullopt;
      if (cursor.accept('.') || cursor.accept(',')) {
        const std::optional<int> microsecond = cursor.fraction_microseconds();
        if (!microsecond) return std::nullopt;
        result.microsecond = *microsecond;
      }
    }
  }
  if (!cursor.at_end()) {
    result.utc_offset_seconds = parse_iso_offset(cursor);
    // The offset must use up the rest of the text; anything after it makes the whole text invalid.
    if (!result.utc_offset_seconds || !cursor.at_end()) return std::nullopt;
  }
  return result;
}

IsoDateTime require_iso_datetime(std::string_view text) {
  std::optional<IsoDateTime> parsed = parse_iso_datetime(text);
  if (!parsed) throw ValueError("Invalid isoformat string: '" + std::string(text) + "'");
  return *parsed;
}

IsoDateTime utc_datetime(std::int64_t epoch_microseconds) {
  // Rounding down keeps the time of day from going negative. For -1 microsecond the day is -1 and
  // the rest 86399999999, which reads as 1969-12-31 23:59:59.999999.
  const std::int64_t days = floor_divide(epoch_microseconds, MICROSECONDS_PER_DAY);
  const CivilDate date = civil_from_days(days);
  if (date.year < MIN_YEAR || date.year > MAX_YEAR) {
    throw ValueError("The time is outside the years 1 to 9999");
  }
  std::int64_t rest = epoch_microseconds - days * MICROSECONDS_PER_DAY;
  IsoDateTime result;
  result.year = static_cast<int>(date.year);
  result.month = date.month;
  result.day = date.day;
  result.microsecond = static_cast<int>(rest % MICROSECONDS_PER_SECOND);
  rest /= MICROSECONDS_PER_SECOND;
  result.second = static_cast<int>(rest % 60);
  result.minute = static_cast<int>(rest / 60 % 60);
  result.hour = static_cast<int>(rest / 3600);
  // Marks the fields as known to be UTC, unlike an empty offset.
  result.utc_offset_seconds = 0;
  return result;
}

std::int64_t to_epoch_microseconds(double epoch_seconds) {
  // This comes first because a NaN would pass the comparison below and reach the integer
  // conversion.
  if (!std::isfinite(epoch_seconds)) throw ValueError("The time is not a finite number");
  // Years 1..9999 lie well inside this bound; beyond it the microseconds would overflow.
  if (std::fabs(epoch_seconds) > 9.0e12) throw ValueError("The time is out of range");
  double whole = 0.0;
  // Only the fraction is scaled as a double, which keeps more of its precision than scaling the
  // whole time. Both parts carry the sign of the input, and a fraction that rounds up to 1000000
  // carries into the seconds through the addition.
  const double fraction = std::modf(epoch_seconds, &whole);
  // A fraction exactly between two microseconds goes to the even one.
  const double micros = round_half_even(fraction * 1e6);
  return static_cast<std::int64_t>(whole) * MICROSECONDS_PER_SECOND +
         static_cast<std::int64_t>(micros);
}

std::string format_iso_utc_microseconds(std::int64_t epoch_microseconds, IsoFraction fraction,
                                        UtcDesignator designator) {
  const IsoDateTime fields = utc_datetime(epoch_microseconds);
  std::string out;
  out.reserve(32);
  append_padded(out, fields.year, 4);
  out.push_back('-');
  append_padded(out, fields.month, 2);
  out.push_back('-');
  append_padded(out, fields.day, 2);
  out.push_back('T');
  append_clock(out, fields);
  if (fraction == IsoFraction::milliseconds) {
    out.push_back('.');
    // Milliseconds are cut off, not rounded: 999999 microseconds give "999", so the seconds
    // already written stay right.
    append_padded(out, fields.microsecond / 1000, 3);
  } else if (fields.microsecond != 0) {
    out.push_back('.');
    append_padded(out, fields.microsecond, 6);
  }
  out += designator == UtcDesignator::z ? "Z" : "+00:00";
  return out;
}

std::string format_iso_utc(double epoch_seconds, IsoFraction fraction, UtcDesignator designator) {
  return format_iso_utc_microseconds(to_epoch_microseconds(epoch_seconds), fraction, designator);
}

std::string iso_utc_millis_z(double epoch_seconds) {
  return format_iso_utc(epoch_seconds, IsoFraction::milliseconds, UtcDesignator::z);
}

// Follows the lenient reading of mail and HTTP software: the tokens are sorted out by their
// shape (month name, time with colons, year, zone) rather than by a fixed position.
std::optional<std::int64_t> parse_http_date(std::string_view text) {
  std::vector<std::string_view> tokens = split_blanks(text);
  if (tokens.empty()) return std::nullopt;

  // A day name, with or without its comma, goes; so does anything up to a comma glued to the day.
  if (tokens[0].back() == ',' || is_day_name(tokens[0])) {
    tokens.erase(tokens.begin());
  } else if (const std::size_t comma = tokens[0].rfind(','); comma != std::string_view::npos) {
    // "Thu,17" becomes "17".
    tokens[0] = tokens[0].substr(comma + 1);
  }
  if (tokens.size() == 3) {  // RFC 850: "17-Dec-26 18:15:51 GMT"
    const std::vector<std::string_view> date_parts = split_at(tokens[0], '-');
    if (date_parts.size() == 3) {
      std::vector<std::string_view> expanded = date_parts;
      expanded.insert(expanded.end(), tokens.begin() + 1, tokens.end());
      // The date's three parts and the two remaining tokens make the five that the code below
      // expects.
      tokens = std::move(expanded);
    }
  }
  if (tokens.size() == 4) {  // the zone may be glued to the time: "18:15:51+0200"
    const std::string_view last = tokens[3];
    std::size_t sign = last.find('+');
    if (sign == std::string_view::npos) sign = last.find('-');
    // A sign at the very start has no time before it to split off, so such a token stays whole.
    if (sign != std::string_view::npos && sign > 0) {
      tokens[3] = last.substr(0, sign);
      tokens.push_back(last.substr(sign));
    } else {
      // The empty token fills the fifth place, and zone_offset_seconds later refuses it: a date
      // without a zone yields nullopt.
      tokens.push_back({});  // no zone
    }
  }
  // Tokens after the fifth are ignored, such as a zone comment in brackets.
  if (tokens.size() < 5) return std::nullopt;
  std::string_view day_text = tokens[0];
  std::string_view month_text = tokens[1];
  std::string_view year_text = tokens[2];
  std::string_view time_text = tokens[3];
  std::string_view zone_text = tokens[4];
  if (day_text.empty() || month_text.empty() || year_text.empty()) return std::nullopt;

  std::optional<int> month = month_from_name(month_text);
  if (!month) {  // asctime order: month before day
    std::swap(day_text, month_text);
    month = month_from_name(month_text);
    if (!month) return std::nullopt;
  }
  day_text = drop_trailing_comma(day_text);
  // The time and year may stand in either order, and the colon tells which is which. In "Dec 17
  // 18:15:51 GMT 2026" this swap leaves "GMT" as the year, which the digit test below exchanges
  // with "2026".
  if (const std::size_t colon = year_text.find(':'); colon != std::string_view::npos && colon > 0) {
    std::swap(year_text, time_text);
  }
  year_text = drop_trailing_comma(year_text);
  if (year_text.empty()) return std::nullopt;
  if (!is_digit(year_text.front())) std::swap(year_text, zone_text);
  time_text = drop_trailing_comma(time_text);

  std::vector<std::string_view> time_parts = split_at(time_text, ':');
  if (time_parts.size() == 1) time_parts = split_at(time_text, '.');  // "18.15.51"
  // Seconds may be missing and then count as 0.
  if (time_parts.size() != 2 && time_parts.size() != 3) return std::nullopt;

  const std::optional<int> year_number = parse_small_int(year_text);
  const std::optional<int> day = parse_small_int(day_text);
  const std::optional<int> hour = parse_small_int(time_parts[0]);
  const std::optional<int> minute = parse_small_int(time_parts[1]);
  const std::optional<int> second =
      time_parts.size() == 3 ? parse_small_int(time_parts[2]) : std::optional<int>(0);
  if (!year_number || !day || !hour || !minute || !second) return std::nullopt;
  int year = *year_number;
  // Two-digit years pivot at 68: 68 becomes 2068 and 69 becomes 1969. The test is on the number,
  // so "0026" also becomes 2026, while 126 stays as it is.
  if (year >= 0 && year < 100) year += year > 68 ? 1900 : 2000;

  const std::optional<int> offset = zone_offset_seconds(zone_text);
  if (!offset) return std::nullopt;
  // parse_small_int lets signs and large numbers through, so the ranges are checked here before
  // any arithmetic. A leap second written as 60 is refused.
  if (!is_valid_date(year, *month, *day) || *hour < 0 || *hour > 23 || *minute < 0 ||
      *minute > 59 || *second < 0 || *second > 59) {
    return std::nullopt;
  }
  return days_from_civil(year, *month, *day) * SECONDS_PER_DAY + *hour * 3600 + *minute * 60 +
         *second - *offset;
}

std::string format_http_date(double epoch_seconds) {
  // Within this bound both the conversion to an integer and the multiplication by 1000000 below
  // fit in 64 bits.
  if (!std::isfinite(epoch_seconds) || std::fabs(epoch_seconds) > 9.0e12) {
    throw ValueError("The time is out of range");
  }
  // Part seconds round down, before 1970 too: -0.5 becomes -1, which prints as 23:59:59 on 31
  // December 1969.
  const auto seconds = static_cast<std::int64_t>(std::floor(epoch_seconds));
  const IsoDateTime fields = utc_datetime(seconds * MICROSECONDS_PER_SECOND);
  // Day and weekday come from the same whole seconds, so they cannot disagree.
  const std::int64_t days = floor_divide(seconds, SECONDS_PER_DAY);
  std::string out(DAY_ABBREVIATIONS[static_cast<std::size_t>(weekday_from_days(days))]);
  out += ", ";
  append_padded(out, fields.day, 2);
  out.push_back(' ');
  out += MONTH_ABBREVIATIONS[static_cast<std::size_t>(fields.month - 1)];
  out.push_back(' ');
  append_padded(out, fields.year, 4);
  out.push_back(' ');
  append_clock(out, fields);
  out += " GMT";
  return out;
}

std::string_view month_abbreviation(int month) {
  // A month outside 1 to 12 gives an empty view, not an error.
  if (month < 1 || month > 12) return {};
  return MONTH_ABBREVIATIONS[static_cast<std::size_t>(month - 1)];
}

}  // namespace wendral::core
