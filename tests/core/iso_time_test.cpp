/*
 * Checks reading and writing of ISO 8601 texts and HTTP dates against fixed epoch values. Tables
 * of text and expected instant drive the parsers, which give an empty optional for a text they
 * refuse, while require_iso_datetime, the formatters and the conversion from double signal failure
 * with ValueError. ISO times are counted in whole microseconds and HTTP dates in whole seconds,
 * both from 1970 and negative before it. Two tests close the loop by parsing what the formatters
 * wrote. The tests share no state, so they can run in any order.
 */
#include "core/iso_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/errors.h"

namespace wendral::core {
namespace {

struct IsoRow {
  const char* text;
  std::int64_t epoch_microseconds;
  // False when the text names no zone. Its fields are then counted as if they were UTC, so
  // "2026-12-17 18:15:51" gives the same instant as the form ending in Z.
  bool has_offset;
};

TEST(IsoTime, ParsesExtendedFormsToTheInstant) {
  // The offset is subtracted from the written time to reach UTC: 18:15:51+02:00 is 1797531351 -
  // 7200 = 1797524151, and -05:30 adds 19800 seconds. Shortened times count from the start of the
  // part left out, so "2026-12-17" is midnight.
  const IsoRow rows[] = {
      {"2026-12-17T18:15:51.123Z", 1797531351'123000, true},
      {"2026-12-17T18:15:51+02:00", 1797524151'000000, true},
      {"2026-12-17T18:15:51.123456-05:30", 1797551151'123456, true},
      {"2026-12-17T18:15:51-00:00", 1797531351'000000, true},
      {"2024-02-29T23:59:59Z", 1709251199'000000, true},     // leap year
      {"2000-02-29T00:00:00+0100", 951778800'000000, true},  // century leap year, basic offset
      {"1969-12-31T23:59:59.5Z", -500000, true},
      {"0001-01-01T00:00:00Z", -62135596800'000000, true},
      {"9999-12-31T23:59:59.999999+00:00", 253402300799'999999, true},
      {"2026-12-17T18:15:51.1234567Z", 1797531351'123456, true},  // extra digits dropped
      {"2026-12-17T18:15:51.9999999Z", 1797531351'999999, true},  // never rounded up
      {"2026-12-17T18:15:51.1Z", 1797531351'100000, true},
      {"2026-12-17T18:15:51,5+00:00", 1797531351'500000, true},
      {"2026-12-17T18:15:51+02", 1797524151'000000, true},
      {"2026-12-17T18:15:51+02:30:15", 1797522336'000000, true},
      {"2026-12-17 18:15:51", 1797531351'000000, false},
      {"2026-12-17T18:15", 1797531300'000000, false},
      {"2026-12-17T18", 1797530400'000000, false},
      {"2026-12-17", 1797465600'000000, false},
  };
  for (const IsoRow& row : rows) {
    SCOPED_TRACE(row.text);
    const std::optional<IsoDateTime> parsed = parse_iso_datetime(row.text);
    // ASSERT rather than EXPECT, because the lines below dereference the optional. A failure here
    // ends the whole test, and the rows after it are not tried.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->epoch_microseconds(), row.epoch_microseconds);
    EXPECT_DOUBLE_EQ(parsed->epoch_seconds(), static_cast<double>(row.epoch_microseconds) / 1e6);
    EXPECT_EQ(parsed->has_offset(), row.has_offset);
  }
}

TEST(IsoTime, KeepsTheWrittenFieldsAndOffset) {
  const IsoDateTime parsed = require_iso_datetime("2026-03-04T05:06:07.008-09:30");
  // The fields stay as written and are not moved to UTC. The fraction .008 is held as 8000
  // microseconds, and the offset in seconds takes its sign as a whole: -09:30 is -34200, not -9
  // hours plus 30 minutes.
  EXPECT_EQ(parsed, (IsoDateTime{2026, 3, 4, 5, 6, 7, 8000, -(9 * 3600 + 30 * 60)}));
}

TEST(IsoTime, RefusesMalformedAndImpossibleTimes) {
  // Near misses of accepted forms: a lower-case z, blanks at either end or before the offset, two
  // zones, a one-digit month, a dot with no digits, and colons used in only part of the time. Hour
  // 24 and second 60 are refused too, not carried into the next day or minute.
  const char* const refused[] = {
      "",
      "2026-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century without leap day
      "2026-02-30",
      "2026-04-31T00:00Z",
      "2026-13-01T00:00Z",
      "2026-00-10",
      "0000-01-01",
      "2026-12-17T24:00:00Z",
      "2026-12-17T18:60:00Z",
      "2026-12-17T18:15:60Z",
      "2026-12-17T18:15:51+24:00",
      "2026-12-17T18:15:51+02:60",
      "2026-12-17T18:15:51.Z",
      "2026-12-17T18:15:51.123z",
      "2026-12-17T",
      "2026-12-17T18:15:51Z ",
      " 2026-12-17T18:15:51Z",
      "2026-12-17T18:15:51+00:00Z",
      "2026-12-17T18:15:51Z+00:00",
      "2026-12-17T18:1551",
      "2026-12-17T18:15:51+02:3",
      "2026-1-17",
      "+2026-12-17",
      "20261217",
      "2026-12-17T18:15:51 +00:00",
  };
  for (const char* text : refused) {
    EXPECT_FALSE(parse_iso_datetime(text).has_value()) << text;
  }
  // Written as try and catch because the message matters as well as the type: it must quote the
  // refused text. FAIL catches the case where nothing is thrown.
  try {
    require_iso_datetime("2026-02-30");
    FAIL() << "no error";
  } catch (const ValueError& error) {
    EXPECT_STREQ(error.what(), "Invalid isoformat string: '2026-02-30'");
  }
}

TEST(IsoTime, FormatsUtcInBothDesignatorsAndFractions) {
  // The fraction has six digits so that the styles differ: milliseconds cuts it to .123, while
  // microseconds_if_nonzero writes .123456.
  const std::int64_t micros = 1797531351'123456;
  EXPECT_EQ(format_iso_utc_microseconds(micros, IsoFraction::milliseconds, UtcDesignator::z),
            "2026-12-17T18:15:51.123Z");
  EXPECT_EQ(format_iso_utc_microseconds(micros, IsoFraction::milliseconds, UtcDesignator::offset),
            "2026-12-17T18:15:51.123+00:00");
  EXPECT_EQ(format_iso_utc_microseconds(micros, IsoFraction::microseconds_if_nonzero,
                                        UtcDesignator::offset),
            "2026-12-17T18:15:51.123456+00:00");
  EXPECT_EQ(format_iso_utc_microseconds(1797531351'000000, IsoFraction::microseconds_if_nonzero,
                                        UtcDesignator::z),
            "2026-12-17T18:15:51Z");
  // At a whole second the milliseconds style still writes .000, where microseconds_if_nonzero
  // leaves the fraction out.
  EXPECT_EQ(
      format_iso_utc_microseconds(1797531351'000000, IsoFraction::milliseconds, UtcDesignator::z),
      "2026-12-17T18:15:51.000Z");
  EXPECT_EQ(
      format_iso_utc_microseconds(-62135596800'000000, IsoFraction::milliseconds, UtcDesignator::z),
      "0001-01-01T00:00:00.000Z");
  EXPECT_EQ(
      format_iso_utc_microseconds(951868799'000000, IsoFraction::milliseconds, UtcDesignator::z),
      "2000-02-29T23:59:59.000Z");
  // One second past 9999-12-31T23:59:59, the first instant whose year needs five digits. It must
  // throw instead of writing a text the parser could not take.
  EXPECT_THROW(
      format_iso_utc_microseconds(253402300800'000000, IsoFraction::milliseconds, UtcDesignator::z),
      ValueError);
}

TEST(IsoTime, DoubleSecondsGoToTheNearestMicrosecondBeforeMillisecondsAreCut) {
  struct Row {
    double seconds;
    const char* millis_z;
  };
  // Two steps with different rules: round to a microsecond, then cut to a millisecond. 1.9999 is
  // 1999900 microseconds and is cut to 1.999, but 1.9999996 rounds up to 2000000 first and gives
  // 2.000. The cut goes down the time line, so -1.25 becomes 58.750 of the minute before 1970.
  const Row rows[] = {
      {1.9999, "1970-01-01T00:00:01.999Z"},         {1.9999996, "1970-01-01T00:00:02.000Z"},
      {-1.25, "1969-12-31T23:59:58.750Z"},          {-0.0000005, "1970-01-01T00:00:00.000Z"},
      {1797531351.123, "2026-12-17T18:15:51.123Z"},
  };
  for (const Row& row : rows) EXPECT_EQ(iso_utc_millis_z(row.seconds), row.millis_z) << row.seconds;
  EXPECT_EQ(to_epoch_microseconds(0.0000015), 2);  // half to even
  // The tie at 2.5 microseconds goes down to 2, where rounding halves away from zero would give 3.
  // The line before cannot tell the two rules apart.
  EXPECT_EQ(to_epoch_microseconds(0.0000025), 2);
  EXPECT_EQ(to_epoch_microseconds(-1.25), -1'250'000);
  EXPECT_THROW(to_epoch_microseconds(std::nan("")), ValueError);
  EXPECT_EQ(format_iso_utc(1.5, IsoFraction::microseconds_if_nonzero, UtcDesignator::offset),
            "1970-01-01T00:00:01.500000+00:00");
}

TEST(IsoTime, FormattedTextParsesBackToTheSameInstant) {
  // The braces around each number give the list a single element type, which the loop needs to
  // deduce it. The value -1 is the last microsecond of 1969, so it covers borrowing across the
  // epoch. The microsecond style is needed here, since milliseconds would lose the last digits.
  for (std::int64_t micros : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400'000001},
                              std::int64_t{4102444799'999999}}) {
    const std::string text =
        format_iso_utc_microseconds(micros, IsoFraction::microseconds_if_nonzero, UtcDesignator::z);
    const std::optional<IsoDateTime> parsed = parse_iso_datetime(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(parsed->epoch_microseconds(), micros) << text;
  }
}

TEST(HttpDate, ParsesInternetDateForms) {
  struct Row {
    const char* text;
    std::int64_t epoch_seconds;
  };
  // Each form must reach the same kind of result whatever its layout: EST is five hours behind
  // UTC, so 1797531351 + 18000 = 1797549351. Missing seconds count as zero, and the zone may
  // follow the time without a blank.
  const Row rows[] = {
      {"Thu, 17 Dec 2026 18:15:51 GMT", 1797531351},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thursday, 17-Dec-26 18:15:51 GMT", 1797531351},  // RFC 850
      {"Thu Dec 17 18:15:51 2026 GMT", 1797531351},      // asctime with a zone
      {"17 Dec 2026 18:15 +0200", 1797524100},           // no day name, no seconds
      {"17 Dec 2026 18:15:51+0200", 1797524151},
      {"Thu, 17 Dec 2026 18:15:51 +0000", 1797531351},
      {"Thu, 17 Dec 2026 18:15:51 EST", 1797549351},
      {"Thu,17 Dec 2026 18:15:51 GMT", 1797531351},
      {"17 December 2026 18:15:51 -0530", 1797551151},
      {"Thu, 17 Dec 2026 18.15.51 gmt", 1797531351},
      {"17 Dec 69 00:00:00 GMT", -1296000},  // two-digit years: 69..99 are 19xx
      {"17 Dec 68 00:00:00 GMT", 3122928000},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
  };
  for (const Row& row : rows) {
    const std::optional<std::int64_t> parsed = parse_http_date(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text;
    EXPECT_EQ(*parsed, row.epoch_seconds) << row.text;
  }
}

TEST(HttpDate, RefusesDatesWithoutZoneOrThatDoNotExist) {
  // A date without a usable zone is refused, not taken as UTC. That includes -0000, although the
  // ISO parser accepts -00:00 as a zero offset.
  const char* const refused[] = {
      "",
      "   ",
      "garbage",
      "120",
      "Thu Dec 17 18:15:51 2026",  // asctime names no zone
      "Thu, 17 Dec 2026 18:15:51",
      "Thu, 17 Dec 2026 18:15:51 -0000",  // "zone unknown"
      "Thu, 17 Dec 2026 18:15:51 XYZ",
      "Mon, 29 Feb 2027 10:00:00 GMT",
      "Thu, 31 Apr 2026 10:00:00 GMT",
      "Thu, 17 Dec 2026 24:00:00 GMT",
      "Thu, 17 Dec 2026 18:15:60 GMT",
      "Thu, 17 Foo 2026 18:15:51 GMT",
      "Thu, 17 Dec 2026 18:15:51:07 GMT",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_http_date(text).has_value()) << text;
}

TEST(HttpDate, FormatsImfFixdate) {
  // The fraction is dropped downwards and never rounded up: .9 stays in second 51.
  EXPECT_EQ(format_http_date(1797531351.9), "Thu, 17 Dec 2026 18:15:51 GMT");
  EXPECT_EQ(format_http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // Half a second before the epoch belongs to the last second of 1969. Cutting towards zero would
  // give 1970 instead.
  EXPECT_EQ(format_http_date(-0.5), "Wed, 31 Dec 1969 23:59:59 GMT");
  // Whole seconds only, because the format has no fraction to bring back. The negative value is a
  // date in 1969, written with a four-digit year, so the two-digit year rule plays no part.
  for (double seconds : {0.0, 784111777.0, 1797531351.0, -1296000.0}) {
    EXPECT_EQ(parse_http_date(format_http_date(seconds)), static_cast<std::int64_t>(seconds));
  }
}

}  // namespace
}  // namespace wendral::core
