// Date and time as the system stores them: a double counting days since
// 1899-12-30, the fraction being the time of day. FormatDateTime understands the
// familiar pattern letters (d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz am/pm a/p ampm c t tt / : and quoted text).
#pragma once

#include <cstdint>
#include <string>

namespace korvex::platform {

using TDateTime = double;

struct TFormatSettings {
    std::string ShortDateFormat = "yyyy-mm-dd";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string ShortTimeFormat = "hh:nn";
    char DateSeparator = '-';
    char TimeSeparator = ':';
};

// The process's formats (fixed defaults; nothing changes them at run time).
const TFormatSettings& FormatSettings();

TDateTime EncodeDate(int year, int month, int day);  // throws EConvertError
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year);

TDateTime Now();  // local time
TDateTime Date();
TDateTime Time();
TDateTime UnixToDateTime(std::int64_t seconds);  // UTC seconds to a UTC day count

std::string FormatDateTime(const std::string& format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// Date, then a blank and the long time unless the time of day is 0.
std::string DateTimeToStr(TDateTime value);

// Parsing in the short date order and the time separator; blanks around the
// text are ignored. Time accepts h:n, h:n:s and h:n:s.z with optional am/pm.
bool TryStrToDate(const std::string& text, TDateTime& result);
bool TryStrToTime(const std::string& text, TDateTime& result);
bool TryStrToDateTime(const std::string& text, TDateTime& result);
TDateTime StrToDate(const std::string& text);  // throw EConvertError
TDateTime StrToTime(const std::string& text);
TDateTime StrToDateTime(const std::string& text);

}  // namespace korvex::platform
