#include "platform/DateTime.h"

#include <cctype>
#include <cmath>
#include <ctime>
#include <sys/time.h>

#include "base/Exceptions.h"

namespace korvex::platform {

namespace {

constexpr double kMsPerDay = 86400000.0;
// Day number of 1899-12-30 counted from 0001-01-01 (which is day 1).
constexpr std::int64_t kDelta = 693594;

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

int DaysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Milliseconds since 0001-01-01 00:00 of a day count, rounded to the nearest
// millisecond as the day count's resolution allows.
std::int64_t ToTimeStampMs(TDateTime value) {
    double ms = std::round(value * kMsPerDay);
    std::int64_t total = static_cast<std::int64_t>(ms);
    // Negative values keep their time of day as a positive fraction (Delphi's rule).
    std::int64_t days = total / 86400000;
    std::int64_t time = total % 86400000;
    if (time < 0) time = -time;
    return (days + kDelta) * 86400000 + time;
}

std::string Pad(int value, int width) {
    std::string s = std::to_string(value);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
    return s;
}

bool StartsWithNoCase(const std::string& s, std::size_t pos, const char* word) {
    for (std::size_t i = 0; word[i]; ++i) {
        if (pos + i >= s.size()) return false;
        if (std::toupper(static_cast<unsigned char>(s[pos + i])) != std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

struct Parts {
    int year, month, day, hour, minute, second, ms, dow;
};

Parts Split(TDateTime value) {
    Parts p{};
    DecodeDate(value, p.year, p.month, p.day);
    DecodeTime(value, p.hour, p.minute, p.second, p.ms);
    p.dow = DayOfWeek(value);
    return p;
}

void AppendFormatted(std::string& out, const std::string& format, const Parts& p, int depth);

// One pass over a pattern. `depth` stops "c" and "ddddd" from recursing forever
// if a format were ever to name itself.
void AppendFormatted(std::string& out, const std::string& format, const Parts& p, int depth) {
    const TFormatSettings& fs = FormatSettings();
    bool useAmPm = false;
    for (std::size_t k = 0; k + 1 < format.size(); ++k) {
        if (StartsWithNoCase(format, k, "am/pm") || StartsWithNoCase(format, k, "a/p") ||
            StartsWithNoCase(format, k, "ampm")) {
            useAmPm = true;
            break;
        }
    }
    bool lastWasHour = false;
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto run = [&](char letter) {
            std::size_t n = 0;
            while (i + n < format.size() && std::toupper(static_cast<unsigned char>(format[i + n])) == letter) ++n;
            return n;
        };
        if (c == '\'' || c == '"') {
            std::size_t end = format.find(c, i + 1);
            if (end == std::string::npos) end = format.size();
            out.append(format, i + 1, end - i - 1);
            i = end < format.size() ? end + 1 : end;
            continue;
        }
        if (u == 'Y') {
            std::size_t n = run('Y');
            out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
            i += n;
            lastWasHour = false;
        } else if (u == 'M') {
            std::size_t n = run('M');
            if (lastWasHour && n <= 2) {
                out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
            } else if (n == 1) {
                out += std::to_string(p.month);
            } else if (n == 2) {
                out += Pad(p.month, 2);
            } else if (n == 3) {
                out += kShortMonths[p.month - 1];
            } else {
                out += kLongMonths[p.month - 1];
            }
            i += n;
            lastWasHour = false;
        } else if (u == 'D') {
            std::size_t n = run('D');
            if (n == 1) out += std::to_string(p.day);
            else if (n == 2) out += Pad(p.day, 2);
            else if (n == 3) out += kShortDays[p.dow - 1];
            else if (n == 4) out += kLongDays[p.dow - 1];
            else if (depth < 2) AppendFormatted(out, fs.ShortDateFormat, p, depth + 1);
            i += n;
            lastWasHour = false;
        } else if (u == 'H') {
            std::size_t n = run('H');
            int h = p.hour;
            if (useAmPm) {
                h %= 12;
                if (h == 0) h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            i += n;
            lastWasHour = true;
        } else if (u == 'N') {
            std::size_t n = run('N');
            out += n == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
            i += n;
            lastWasHour = false;
        } else if (u == 'S') {
            std::size_t n = run('S');
            out += n == 1 ? std::to_string(p.second) : Pad(p.second, 2);
            i += n;
            lastWasHour = false;
        } else if (u == 'Z') {
            std::size_t n = run('Z');
            out += n < 3 ? std::to_string(p.ms) : Pad(p.ms, 3);
            i += n;
            lastWasHour = false;
        } else if (u == 'T') {
            std::size_t n = run('T');
            if (depth < 2) AppendFormatted(out, n == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, depth + 1);
            i += n;
            lastWasHour = false;
        } else if (u == 'C') {
            if (depth < 2) {
                AppendFormatted(out, fs.ShortDateFormat, p, depth + 1);
                if (p.hour || p.minute || p.second || p.ms) {
                    out += ' ';
                    AppendFormatted(out, fs.LongTimeFormat, p, depth + 1);
                }
            }
            ++i;
            lastWasHour = false;
        } else if (u == 'A' && StartsWithNoCase(format, i, "am/pm")) {
            bool pm = p.hour >= 12;
            std::string word = format.substr(i, 5);  // keeps the pattern's letter case
            out += pm ? word.substr(3, 2) : word.substr(0, 2);
            i += 5;
        } else if (u == 'A' && StartsWithNoCase(format, i, "a/p")) {
            bool pm = p.hour >= 12;
            out += pm ? format[i + 2] : format[i];
            i += 3;
        } else if (u == 'A' && StartsWithNoCase(format, i, "ampm")) {
            out += p.hour >= 12 ? "PM" : "AM";
            i += 4;
        } else if (c == '/') {
            out += fs.DateSeparator;
            ++i;
        } else if (c == ':') {
            out += fs.TimeSeparator;
            ++i;
        } else {
            out += c;
            ++i;
        }
    }
}

// Reads an unsigned decimal number at pos; false when there is none.
bool ReadNumber(const std::string& s, std::size_t& pos, int& value, std::size_t maxDigits = 9) {
    std::size_t start = pos;
    long v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < maxDigits) {
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start) return false;
    value = static_cast<int>(v);
    return true;
}

void SkipBlanks(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

// The order of year, month and day as the short date format names them.
std::string DateOrder() {
    std::string order;
    for (char c : FormatSettings().ShortDateFormat) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((u == 'Y' || u == 'M' || u == 'D') && order.find(u) == std::string::npos) order += u;
    }
    return order.size() == 3 ? order : "YMD";
}

bool ParseDate(const std::string& s, std::size_t& pos, TDateTime& result) {
    const char sep = FormatSettings().DateSeparator;
    const std::string order = DateOrder();
    int values[3];
    std::size_t digits[3];
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (pos >= s.size() || (s[pos] != sep && s[pos] != '/')) {
                if (k == 2) {
                    // Two parts: day and month of the current year, in the format's order.
                    int year, month, day;
                    DecodeDate(Date(), year, month, day);
                    int v[3] = {0, 0, 0};
                    int n = 0;
                    for (int j = 0; j < 3; ++j) {
                        if (order[j] == 'Y') {
                            v[j] = year;
                        } else {
                            v[j] = values[n++];
                        }
                    }
                    int y = 0, m = 0, d = 0;
                    for (int j = 0; j < 3; ++j) {
                        if (order[j] == 'Y') y = v[j];
                        else if (order[j] == 'M') m = v[j];
                        else d = v[j];
                    }
                    return TryEncodeDate(y, m, d, result);
                }
                return false;
            }
            ++pos;
        }
        std::size_t start = pos;
        if (!ReadNumber(s, pos, values[k], 4)) return false;
        digits[k] = pos - start;
    }
    int y = 0, m = 0, d = 0;
    for (int j = 0; j < 3; ++j) {
        if (order[j] == 'Y') {
            y = values[j];
            if (digits[j] <= 2) y += y < 50 ? 2000 : 1900;
        } else if (order[j] == 'M') {
            m = values[j];
        } else {
            d = values[j];
        }
    }
    return TryEncodeDate(y, m, d, result);
}

bool ParseTime(const std::string& s, std::size_t& pos, TDateTime& result) {
    const char sep = FormatSettings().TimeSeparator;
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!ReadNumber(s, pos, h, 2)) return false;
    if (pos >= s.size() || s[pos] != sep) return false;
    ++pos;
    if (!ReadNumber(s, pos, n, 2)) return false;
    if (pos < s.size() && s[pos] == sep) {
        ++pos;
        if (!ReadNumber(s, pos, sec, 2)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            std::size_t start = pos;
            if (!ReadNumber(s, pos, ms, 3)) return false;
            for (std::size_t k = pos - start; k < 3; ++k) ms *= 10;
        }
    }
    std::size_t save = pos;
    SkipBlanks(s, pos);
    if (StartsWithNoCase(s, pos, "am") || StartsWithNoCase(s, pos, "pm")) {
        bool pm = std::toupper(static_cast<unsigned char>(s[pos])) == 'P';
        if (h < 1 || h > 12) return false;
        if (pm && h < 12) h += 12;
        if (!pm && h == 12) h = 0;
        pos += 2;
    } else {
        pos = save;
    }
    return TryEncodeTime(h, n, sec, ms, result);
}

std::string Trimmed(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

}  // namespace

const TFormatSettings& FormatSettings() {
    static const TFormatSettings settings;
    return settings;
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
    std::int64_t y = year - 1;
    std::int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
    days += day;
    result = static_cast<double>(days - kDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        return false;
    result = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime r;
    if (!TryEncodeTime(hour, minute, second, millisecond, r)) throw EConvertError("Invalid argument to time encode");
    return r;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    std::int64_t days = ToTimeStampMs(value) / 86400000;  // day 1 is 0001-01-01
    if (days <= 0) {
        year = month = day = 0;
        return;
    }
    // Civil-from-days on a 0001-01-01 epoch.
    std::int64_t d = days - 1;
    std::int64_t y400 = d / 146097;
    d %= 146097;
    std::int64_t y100 = d / 36524;
    if (y100 == 4) y100 = 3;
    d -= y100 * 36524;
    std::int64_t y4 = d / 1461;
    d %= 1461;
    std::int64_t y1 = d / 365;
    if (y1 == 4) y1 = 3;
    d -= y1 * 365;
    year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    month = 1;
    while (d >= DaysInMonth(year, month)) {
        d -= DaysInMonth(year, month);
        ++month;
    }
    day = static_cast<int>(d) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    std::int64_t ms = ToTimeStampMs(value) % 86400000;
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
    std::int64_t days = ToTimeStampMs(value) / 86400000;
    return static_cast<int>(days % 7) + 1;  // 0001-01-01 was a Monday: day 1 -> 2
}

TDateTime Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::time_t secs = tv.tv_sec;
    std::tm local{};
    localtime_r(&secs, &local);
    TDateTime d = EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    int sec = local.tm_sec > 59 ? 59 : local.tm_sec;
    return d + EncodeTime(local.tm_hour, local.tm_min, sec, static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
    TDateTime n = Now();
    return n - std::floor(n);
}

TDateTime UnixToDateTime(std::int64_t seconds) { return 25569.0 + static_cast<double>(seconds) / 86400.0; }

std::string FormatDateTime(const std::string& format, TDateTime value) {
    std::string out;
    Parts p = Split(value);
    AppendFormatted(out, format.empty() ? std::string("c") : format, p, 0);
    return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(FormatSettings().ShortDateFormat, value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatSettings().LongTimeFormat, value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

bool TryStrToDate(const std::string& text, TDateTime& result) {
    std::string s = Trimmed(text);
    std::size_t pos = 0;
    TDateTime d;
    if (!ParseDate(s, pos, d) || pos != s.size()) return false;
    result = d;
    return true;
}

bool TryStrToTime(const std::string& text, TDateTime& result) {
    std::string s = Trimmed(text);
    std::size_t pos = 0;
    TDateTime t;
    if (!ParseTime(s, pos, t) || pos != s.size()) return false;
    result = t;
    return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& result) {
    std::string s = Trimmed(text);
    std::size_t pos = 0;
    TDateTime d = 0;
    if (ParseDate(s, pos, d)) {
        SkipBlanks(s, pos);
        if (pos == s.size()) {
            result = d;
            return true;
        }
        TDateTime t;
        if (!ParseTime(s, pos, t) || pos != s.size()) return false;
        result = d < 0 ? d - t : d + t;
        return true;
    }
    pos = 0;
    TDateTime t;
    if (!ParseTime(s, pos, t) || pos != s.size()) return false;
    result = t;
    return true;
}

TDateTime StrToDate(const std::string& text) {
    TDateTime r;
    if (!TryStrToDate(text, r)) throw EConvertError("'" + text + "' is not a valid date");
    return r;
}

TDateTime StrToTime(const std::string& text) {
    TDateTime r;
    if (!TryStrToTime(text, r)) throw EConvertError("'" + text + "' is not a valid time");
    return r;
}

TDateTime StrToDateTime(const std::string& text) {
    TDateTime r;
    if (!TryStrToDateTime(text, r)) throw EConvertError("'" + text + "' is not a valid date and time");
    return r;
}

}  // namespace korvex::platform
