// The date filter: reading dates the way Ruby's Time.parse reads the common
// formats (ISO 8601, RFC 2822, "March 14, 2016", "14 Mar 2016 10:00", ...),
// in UTC unless the text names an offset, and strftime with Ruby's flags.
#include <array>
#include <cstdio>
#include <string>

#include "liquid/filters.hpp"
#include "liquid/strings.hpp"

namespace zelvan_orvale::liquid {
namespace {

// Lowercase, because the scanner compares them with the text byte for byte, and the formatter
// capitalizes them by shifting the first ASCII letter.
constexpr std::array<std::string_view, 12> kMonths = {"january", "february", "march",     "april",   "may",      "june",
                                                      "july",    "august",   "september", "october", "november", "december"};
// Indexed by Civil::weekday, where Sunday is 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Counts years from March, so a leap day is the last day of its year and the month lengths
  // repeat in a fixed pattern. Tracing 1970-01-01: y becomes 1969, era 4, yoe 369, doy
  // (153*10+2)/5 = 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Floor division, so negative years land in the right 400-year era.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second, weekday, yday;
};

// Floors seconds into whole days, so rest is always 0..86399. For -1: days is -((1+86399)/86400) =
// -1 and rest is 86399, which gives 1969-12-31 23:59:59.
Civil civil_from_seconds(std::int64_t seconds) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  std::int64_t rest = seconds - days * 86400;
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  // Day 0 gives (0+11)%7 = 4, Thursday when Sunday is 0. The +11 keeps C++'s negative remainders
  // positive: day -1 gives (-1+11)%7 = 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // One-based day of the year, as %j and the week numbers expect.
  c.yday = static_cast<int>(days - days_from_civil(c.year, 1, 1)) + 1;
  return c;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1..12. parse_time checks the month range before this call in the same condition.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Returned by read_year for years with more than nine digits; parse_time rejects any year at or
// above it.
constexpr std::int64_t kYearOutOfRange = std::int64_t{1} << 40;
// Times further than this from the epoch are not formatted.
constexpr std::int64_t kMaxSeconds = std::int64_t{1} << 50;

// What the text told: any field left unset comes from "now" (the date) or
// is zero (the time).
struct Parsed {
  // Each unset field stays nullopt, so parse_time can tell "not given" apart from zero.
  std::optional<std::int64_t> year;
  std::optional<int> month, day, hour, minute, second;
  std::int64_t nanoseconds = 0;
  // Seconds east of UTC, e.g. "+05:30" is 19800.
  std::optional<int> offset;
  bool named_utc = false;  // "UTC", "GMT" or "Z" rather than a numeric offset
  // nullopt when no am or pm followed the hour.
  std::optional<bool> pm;
};

// Reads the time first and cuts it out of the text, then tries the date forms on what is left.
// Only lowercase am, pm, utc, gmt, z and month names match.
class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : s_(text) {}

  bool scan(Parsed& p) {
    bool any = false;
    any |= scan_time(p);
    // The time is always tried. The date forms stop at the first that matches: a four-digit year
    // with dashes before slashes, then month names, and last dd-mm-yyyy. "14-03-2016" fails the
    // ISO form because its first run has fewer than four digits.
    any |= scan_iso_date(p) || scan_slash_date(p) || scan_month_name_date(p) || scan_dash_date(p);
    return any;
  }

 private:
  std::string_view s_;

  // Length of the run of digits starting at pos, 0 if none.
  static std::size_t digits_at(std::string_view s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size() && is_digit(s[end])) ++end;
    return end - pos;
  }
  // Years beyond a billion are out of range (nullopt makes the date unreadable).
  static std::int64_t read_year(std::string_view digits) {
    // Nine digits at most reach stoll, so it cannot overflow.
    if (digits.size() > 9) return kYearOutOfRange;
    return std::stoll(std::string(digits));
  }
  static int number(std::string_view s, std::size_t pos, std::size_t length) {
    return std::stoi(std::string(s.substr(pos, length)));
  }

  // hh:mm[:ss[.frac]] [am|pm] [zone]
  bool scan_time(Parsed& p) {
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      // A match starts only at the start of a digit run, so "123:45" is not read as 23:45.
      if (pos > 0 && is_digit(s_[pos - 1])) continue;
      std::size_t h = digits_at(s_, pos);
      if (h == 0 || h > 2 || pos + h >= s_.size() || s_[pos + h] != ':') continue;
      std::size_t m = digits_at(s_, pos + h + 1);
      if (m != 2) continue;
      p.hour = number(s_, pos, h);
      p.minute = number(s_, pos + h + 1, 2);
      std::size_t end = pos + h + 3;
      if (end < s_.size() && s_[end] == ':' && digits_at(s_, end + 1) == 2) {
        p.second = number(s_, end + 1, 2);
        end += 3;
        if (end < s_.size() && (s_[end] == '.' || s_[end] == ',')) {
          std::size_t f = digits_at(s_, end + 1);
          // Keeps at most nine fraction digits and pads them to nanoseconds: ".5" becomes
          // 500000000. Extra digits are still skipped by end.
          std::string fraction(s_.substr(end + 1, std::min<std::size_t>(f, 9)));
          fraction.resize(9, '0');
          if (f > 0) p.nanoseconds = std::stoll(fraction);
          end += 1 + f;
        }
      }
      scan_meridian_and_zone(p, end);
      // Cuts out the time with its am/pm and zone, so the date scans cannot take its digits, such
      // as an offset like "-05", as part of a date.
      erase(pos, end);
      return true;
    }
    // "3pm"
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      if (pos > 0 && is_digit(s_[pos - 1])) continue;
      std::size_t h = digits_at(s_, pos);
      if (h == 0 || h > 2) continue;
      std::size_t q = pos + h;
      while (q < s_.size() && s_[q] == ' ') ++q;
      if (s_.substr(q, 2) == "am" || s_.substr(q, 2) == "pm") {
        p.hour = number(s_, pos, h);
        p.minute = 0;
        p.pm = s_[q] == 'p';
        erase(pos, q + 2);
        return true;
      }
    }
    return false;
  }

  // end is moved past whatever this consumes, so erase removes the meridian and zone along with
  // the time.
  void scan_meridian_and_zone(Parsed& p, std::size_t& end) {
    std::size_t q = end;
    while (q < s_.size() && s_[q] == ' ') ++q;
    if (s_.substr(q, 2) == "am" || s_.substr(q, 2) == "pm") {
      p.pm = s_[q] == 'p';
      end = q + 2;
      q = end;
      while (q < s_.size() && s_[q] == ' ') ++q;
    }
    if (s_.substr(q, 3) == "utc" || s_.substr(q, 3) == "gmt") {
      p.offset = 0;
      p.named_utc = true;
      end = q + 3;
      return;
    }
    // A lone 'z' counts as UTC only when no letter follows it.
    if (q < s_.size() && s_[q] == 'z' && (q + 1 == s_.size() || !std::isalpha(static_cast<unsigned char>(s_[q + 1])))) {
      p.offset = 0;
      p.named_utc = true;
      end = q + 1;
      return;
    }
    // Accepts +hhmm, +h, +hh and +hh:mm. Any other digit count leaves the sign unread and sets no
    // offset. For example, "-0800" gives -28800.
    if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) {
      int sign = s_[q] == '-' ? -1 : 1;
      std::size_t d = digits_at(s_, q + 1);
      int hours = 0, minutes = 0;
      std::size_t after = q + 1 + d;
      if (d == 4) {
        hours = number(s_, q + 1, 2), minutes = number(s_, q + 3, 2);
      } else if (d == 1 || d == 2) {
        hours = number(s_, q + 1, d);
        if (after < s_.size() && s_[after] == ':' && digits_at(s_, after + 1) == 2) minutes = number(s_, after + 1, 2), after += 3;
      } else {
        return;
      }
      p.offset = sign * (hours * 3600 + minutes * 60);
      end = after;
    }
  }

  void erase(std::size_t begin, std::size_t end) {
    // Leaves a space where the cut was, so the digits on both sides cannot join into one number.
    // The new text is built fully before owned_ is replaced, which matters because s_ may already
    // view owned_.
    owned_ = std::string(s_.substr(0, begin)) + " " + std::string(s_.substr(end));
    s_ = owned_;
  }
  // Holds the text after the first erase; until then s_ views the caller's text.
  std::string owned_;

  // yyyy-mm-dd (also yyyy-mm-ddT...)
  bool scan_iso_date(Parsed& p) {
    // The year needs four or more digits, the month and day one or two. Anything after the day,
    // such as a "T", is ignored.
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      if (pos > 0 && is_digit(s_[pos - 1])) continue;
      std::size_t y = digits_at(s_, pos);
      if (y < 4 || pos + y >= s_.size() || s_[pos + y] != '-') continue;
      std::size_t m = digits_at(s_, pos + y + 1);
      if (m == 0 || m > 2 || pos + y + 1 + m >= s_.size() || s_[pos + y + 1 + m] != '-') continue;
      std::size_t d = digits_at(s_, pos + y + m + 2);
      if (d == 0 || d > 2) continue;
      p.year = read_year(s_.substr(pos, y));
      p.month = number(s_, pos + y + 1, m);
      p.day = number(s_, pos + y + m + 2, d);
      return true;
    }
    return false;
  }

  // y/m/d (a short first number still reads as the year)
  bool scan_slash_date(Parsed& p) {
    // The first number is always the year. A one- or two-digit year maps 69..99 to 1969..1999 and
    // 0..68 to 2000..2068. So "16/3/14" is 2016-03-14, while "3/14/2016" reads as year 2003, month
    // 14, which parse_time rejects.
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      if (pos > 0 && is_digit(s_[pos - 1])) continue;
      std::size_t a = digits_at(s_, pos);
      if (a == 0 || pos + a >= s_.size() || s_[pos + a] != '/') continue;
      std::size_t b = digits_at(s_, pos + a + 1);
      if (b == 0) continue;
      std::size_t c_pos = pos + a + 1 + b;
      p.year = read_year(s_.substr(pos, a));
      if (a <= 2) *p.year += *p.year >= 69 ? 1900 : 2000;
      p.month = number(s_, pos + a + 1, b);
      if (c_pos < s_.size() && s_[c_pos] == '/' && digits_at(s_, c_pos + 1) > 0) {
        p.day = number(s_, c_pos + 1, digits_at(s_, c_pos + 1));
      } else {
        // A missing third part means the first of the month: "2016/3" is 2016-03-01.
        p.day = 1;
      }
      return true;
    }
    return false;
  }

  // dd-mm-yyyy
  bool scan_dash_date(Parsed& p) {
    // Day and month take one or two digits. The year is used as written, without the two-digit
    // mapping.
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      if (pos > 0 && is_digit(s_[pos - 1])) continue;
      std::size_t d = digits_at(s_, pos);
      if (d == 0 || d > 2 || pos + d >= s_.size() || s_[pos + d] != '-') continue;
      std::size_t m = digits_at(s_, pos + d + 1);
      if (m == 0 || m > 2 || pos + d + 1 + m >= s_.size() || s_[pos + d + 1 + m] != '-') continue;
      std::size_t y = digits_at(s_, pos + d + m + 2);
      if (y == 0) continue;
      p.day = number(s_, pos, d);
      p.month = number(s_, pos + d + 1, m);
      p.year = read_year(s_.substr(pos + d + m + 2, y));
      return true;
    }
    return false;
  }

  // "march 14, 2016", "14 mar 2016", "mar 2016", "14 march"
  bool scan_month_name_date(Parsed& p) {
    for (std::size_t pos = 0; pos < s_.size(); ++pos) {
      // A name must start a word. Within that word, the letters must stop right after the
      // three-letter prefix, or run exactly as long as the full name.
      if (pos > 0 && std::isalpha(static_cast<unsigned char>(s_[pos - 1]))) continue;
      for (int month = 0; month < 12; ++month) {
        std::string_view name = kMonths[static_cast<std::size_t>(month)];
        std::size_t length = s_.substr(pos).starts_with(name) ? name.size() : s_.substr(pos, 3) == name.substr(0, 3) ? 3 : 0;
        if (length == 0) continue;
        std::size_t end = pos + length;
        while (end < s_.size() && std::isalpha(static_cast<unsigned char>(s_[end]))) ++end;
        if (end - pos > length && end - pos != name.size()) continue;
        p.month = month + 1;
        read_day_and_year(p, pos, end);
        return true;
      }
    }
    return false;
  }

  // Looks back from the name across spaces and dashes, an ordinal suffix and up to two digits, for
  // "14th march 2016". Otherwise it reads a one- or two-digit day after it, as in "march 14,
  // 2016". The year comes next: "mar 2016" is 2016-03-01. With no year, as in "14 march",
  // parse_time uses the current year.
  void read_day_and_year(Parsed& p, std::size_t name_begin, std::size_t name_end) {
    // A day before the name ("14 march 2016"), else after it ("march 14, 2016").
    std::size_t q = name_begin;
    while (q > 0 && (s_[q - 1] == ' ' || s_[q - 1] == '-')) --q;
    std::size_t before_end = q;
    while (q > 0 && std::isalpha(static_cast<unsigned char>(s_[q - 1]))) --q;  // ordinal suffix
    std::size_t digits_end = q;
    while (q > 0 && is_digit(s_[q - 1])) --q;
    std::size_t r = name_end;
    auto skip = [&] {
      while (r < s_.size() && (s_[r] == ' ' || s_[r] == ',' || s_[r] == '-' || s_[r] == '.')) ++r;
    };
    skip();
    if (digits_end > q && digits_end - q <= 2 && before_end > 0) {
      p.day = number(s_, q, digits_end - q);
    } else if (std::size_t d = digits_at(s_, r); d > 0 && d <= 2) {
      p.day = number(s_, r, d);
      r += d;
      while (r < s_.size() && std::isalpha(static_cast<unsigned char>(s_[r]))) ++r;
      skip();
    }
    if (std::size_t y = digits_at(s_, r); y > 0) {
      p.year = read_year(s_.substr(r, y));
      // Two-digit years map as in scan_slash_date.
      if (y <= 2) *p.year += *p.year >= 69 ? 1900 : 2000;
    }
    if (!p.day) p.day = 1;
  }
};

// The sign goes before the fill, and width counts only digits: pad(-5, 3, '0') gives "-005". A
// fill of 0 means no padding.
void pad(std::string& out, std::int64_t value, int width, char fill) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  if (static_cast<int>(digits.size()) < width && fill != 0) out.append(static_cast<std::size_t>(width) - digits.size(), fill);
  out += digits;
}

std::string capitalized(std::string_view name) {
  std::string text(name);
  // Only for the lowercase name tables; subtracting 32 turns an ASCII lowercase letter into
  // uppercase.
  text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// ISO 8601 week-based year and week number.
void iso_week(const Civil& c, std::int64_t& year, int& week) {
  int wday = (c.weekday + 6) % 7;  // Monday 0
  int thursday_yday = c.yday - wday + 3;
  year = c.year;
  if (thursday_yday < 1) {
    --year;
    thursday_yday += is_leap(year) ? 366 : 365;
  } else if (thursday_yday > (is_leap(year) ? 366 : 365)) {
    thursday_yday -= is_leap(year) ? 366 : 365;
    ++year;
  }
  week = (thursday_yday - 1) / 7 + 1;
}

}  // namespace

// Returns nullopt when no form matches. No form reads a bare year such as "2016", since each needs
// a colon, am/pm, a dash, a slash or a month name.
std::optional<Moment> parse_time(std::string_view text, std::time_t now) {
  Parsed p;
  if (!DateScanner(text).scan(p)) return std::nullopt;
  Civil today = civil_from_seconds(static_cast<std::int64_t>(now));
  std::int64_t year = p.year.value_or(today.year);
  if (year >= kYearOutOfRange) return std::nullopt;
  // A missing month is January if a year was given, else the current month. A missing day is the
  // 1st if a month was given, else today. So "10:00" alone is today at 10:00.
  int month = p.month.value_or(p.year ? 1 : today.month);
  int day = p.day.value_or(p.month ? 1 : today.day);
  int hour = p.hour.value_or(0);
  if (p.pm) {
    if (hour > 12) return std::nullopt;
    // "12am" becomes 0, "12pm" 12, "3pm" 15. An hour above 12 with am or pm is refused.
    hour = hour % 12 + (*p.pm ? 12 : 0);
  }
  int minute = p.minute.value_or(0), second = p.second.value_or(0);
  // Hour 24 and second 60 pass. The sum below carries them into the next day or minute.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 24 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  int offset = p.offset.value_or(0);
  // Subtracts the offset to reach UTC: "10:00 +05:30" gives 36000 - 19800 = 16200, 04:30 UTC that
  // day.
  std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // The last field is true with no offset or a named UTC zone. A numeric "+00:00" leaves it false,
  // so %Z prints nothing.
  return Moment{seconds, p.nanoseconds, offset, !p.offset.has_value() || p.named_utc};
}

bool is_printable_time(std::int64_t seconds) { return seconds > -kMaxSeconds && seconds < kMaxSeconds; }

std::string format_time(const Moment& moment, std::string_view format) {
  // Fields show the wall time at the moment's own offset; only %s uses the UTC seconds.
  Civil c = civil_from_seconds(moment.seconds + moment.utc_offset);
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    // start marks the '%', so an unknown or cut-off directive is copied out as written, flags
    // included.
    std::size_t start = i++;
    // Flags and width, as Ruby's strftime reads them.
    char fill = 0;
    bool upper = false, swap = false, no_pad = false;
    int colons = 0;
    // Flags may repeat in any order. The last '_' or '0' sets the fill. Colons affect only %z.
    while (i < format.size() && std::string_view("-_0^#:").find(format[i]) != std::string_view::npos) {
      switch (format[i++]) {
        case ':': ++colons; break;
        case '-': no_pad = true; break;
        case '_': fill = ' '; break;
        case '0': fill = '0'; break;
        case '^': upper = true; break;
        case '#': swap = true; break;
      }
    }
    int width = 0;
    while (i < format.size() && is_digit(format[i])) width = std::min(width * 10 + (format[i++] - '0'), 1024);
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    char conversion = format[i];
    // '-' turns padding off. Otherwise the width is the larger of the given and the default one,
    // and the fill comes from a flag or the default. "%5Y" in 2016 gives "02016", "%_m" in March "
    // 3", "%-d" on the 5th "5".
    auto number = [&](std::int64_t value, int default_width, char default_fill) {
      std::string text;
      pad(text, value, no_pad ? 0 : std::max(width, default_width), no_pad ? 0 : (fill ? fill : default_fill));
      out += text;
    };
    // '^' uppercases. '#' uppercases words but lowercases %p. Words are right-aligned to the width
    // with spaces, or with zeros under '0': "%^B" gives "MARCH".
    auto word = [&](std::string text) {
      if (upper || (swap && conversion != 'p')) {
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      } else if (swap) {
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      if (!no_pad && static_cast<int>(text.size()) < width) out.append(static_cast<std::size_t>(width) - text.size(), fill == '0' ? '0' : ' ');
      out += text;
    };
    std::string month_name = capitalized(kMonths[static_cast<std::size_t>(c.month - 1)]);
    std::string weekday_name = capitalized(kWeekdays[static_cast<std::size_t>(c.weekday)]);
    // Midnight and noon both show as 12.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (conversion) {
      case 'Y': number(c.year, 0, '0'); break;
      case 'C': number(c.year / 100, 2, '0'); break;
      // Stays in 0..99 for negative years too: -1 gives 99.
      case 'y': number(((c.year % 100) + 100) % 100, 2, '0'); break;
      case 'm': number(c.month, 2, '0'); break;
      case 'B': word(month_name); break;
      case 'b':
      case 'h': word(month_name.substr(0, 3)); break;
      case 'd': number(c.day, 2, '0'); break;
      case 'e': number(c.day, 2, ' '); break;
      case 'j': number(c.yday, 3, '0'); break;
      case 'H': number(c.hour, 2, '0'); break;
      case 'k': number(c.hour, 2, ' '); break;
      case 'I': number(hour12, 2, '0'); break;
      case 'l': number(hour12, 2, ' '); break;
      case 'M': number(c.minute, 2, '0'); break;
      case 'S': number(c.second, 2, '0'); break;
      case 'L': {
        // Adding 1000 and dropping the first digit gives three digits with leading zeros: 5000000
        // ns prints "005". Flags and width are ignored.
        std::string ms = std::to_string(moment.nanoseconds / 1000000 + 1000).substr(1);
        out += ms;
        break;
      }
      case 'N': {
        // A width cuts the nine digits ("%3N" is milliseconds) or pads past nine with trailing
        // zeros ("%12N" adds three).
        std::string ns = std::to_string(moment.nanoseconds + 1000000000).substr(1);
        out += width > 0 ? ns.substr(0, static_cast<std::size_t>(std::min(width, 9))) + std::string(static_cast<std::size_t>(std::max(width - 9, 0)), '0') : ns;
        break;
      }
      case 'p': word(c.hour < 12 ? (swap ? "am" : "AM") : (swap ? "pm" : "PM")); break;
      case 'P': word(c.hour < 12 ? "am" : "pm"); break;
      case 'A': word(weekday_name); break;
      case 'a': word(weekday_name.substr(0, 3)); break;
      case 'u': number(c.weekday == 0 ? 7 : c.weekday, 1, '0'); break;
      case 'w': number(c.weekday, 1, '0'); break;
      // Weeks begin on Sunday, and days before the first Sunday are week 0. A Saturday January 1
      // gives (1+6-6)/7 = 0, and the Sunday after gives 1.
      case 'U': number((c.yday + 6 - c.weekday) / 7, 2, '0'); break;
      // The same as %U with Monday as the first day of the week.
      case 'W': number((c.yday + 6 - (c.weekday + 6) % 7) / 7, 2, '0'); break;
      case 'G':
      case 'g':
      case 'V': {
        std::int64_t year;
        int week;
        iso_week(c, year, week);
        if (conversion == 'G') number(year, 0, '0');
        else if (conversion == 'g') number(((year % 100) + 100) % 100, 2, '0');
        else number(week, 2, '0');
        break;
      }
      case 's': number(moment.seconds, 0, '0'); break;
      // Prints +hhmm, +hh:mm with one colon, or +hh:mm:ss with two. Other flags and width are
      // ignored: -19800 prints "-0530".
      case 'z': {
        int offset = moment.utc_offset;
        out.push_back(offset < 0 ? '-' : '+');
        offset = offset < 0 ? -offset : offset;
        pad(out, offset / 3600, 2, '0');
        if (colons > 0) out.push_back(':');
        pad(out, offset / 60 % 60, 2, '0');
        if (colons > 1) {
          out.push_back(':');
          pad(out, offset % 60, 2, '0');
        }
        break;
      }
      case 'Z': word(moment.utc ? "UTC" : ""); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '%': out.push_back('%'); break;
      // Composite directives format a fixed pattern recursively; flags and width on them are
      // ignored.
      case 'c': out += format_time(moment, "%a %b %e %H:%M:%S %Y"); break;
      case 'D':
      case 'x': out += format_time(moment, "%m/%d/%y"); break;
      case 'F': out += format_time(moment, "%Y-%m-%d"); break;
      case 'T':
      case 'X': out += format_time(moment, "%H:%M:%S"); break;
      case 'R': out += format_time(moment, "%H:%M"); break;
      case 'r': out += format_time(moment, "%I:%M:%S %p"); break;
      // %e pads with a space and %^b uppercases, so March 3, 2016 prints " 3-MAR-2016".
      case 'v': out += format_time(moment, "%e-%^b-%Y"); break;
      case '+': out += format_time(moment, "%a %b %e %H:%M:%S %Z %Y"); break;
      // An unknown conversion is copied literally: "%Q" stays "%Q".
      default: out.append(format.substr(start, i + 1 - start));
    }
  }
  return out;
}

}  // namespace zelvan_orvale::liquid
