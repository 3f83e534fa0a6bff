#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include "base/Exceptions.h"

namespace korvex::platform {
namespace {

TEST(DateTime, DayCountStartsAt18991230) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
    EXPECT_DOUBLE_EQ(EncodeDate(1970, 1, 1), 25569.0);
    int y, m, d;
    DecodeDate(36526.75, y, m, d);
    EXPECT_EQ(y, 2000);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 1);
    DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
    EXPECT_EQ(m * 100 + d, 229);
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 16)), 4);  // a Wednesday
}

struct FormatCase {
    const char* format;
    const char* expected;
};

TEST(DateTime, FormatPatterns) {
    // 2006-03-04 05:07:09.012, a Saturday
    TDateTime v = EncodeDate(2006, 3, 4) + EncodeTime(5, 7, 9, 12);
    const FormatCase cases[] = {
        {"yyyy-mm-dd", "2006-03-04"},
        {"hh:nn:ss", "05:07:09"},
        {"d/m/yy", "4-3-06"},  // "/" is the date separator
        {"h:n:s.z", "5:7:9.12"},
        {"hh:nn:ss.zzz", "05:07:09.012"},
        {"hh:mm", "05:07"},  // m after h is minutes
        {"ddd dddd mmm mmmm", "Sat Saturday Mar March"},
        {"'at' hh \"o'clock\"", "at 05 o'clock"},
        {"h am/pm", "5 am"},
        {"h AM/PM", "5 AM"},
        {"c", "2006-03-04 05:07:09"},
        {"ddddd", "2006-03-04"},
        {"tt", "05:07:09"},
        {"", "2006-03-04 05:07:09"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, v), c.expected) << c.format;
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeTime(0, 0, 0, 0)), "12 am");
    EXPECT_EQ(FormatDateTime("hh am/pm", EncodeTime(13, 0, 0, 0)), "01 pm");
    EXPECT_EQ(DateTimeToStr(EncodeDate(2006, 3, 4)), "2006-03-04");  // no time part at midnight
}

TEST(DateTime, ParsesWhatItFormats) {
    TDateTime v = EncodeDate(2010, 11, 12) + EncodeTime(13, 14, 15, 0);
    TDateTime r = 0;
    ASSERT_TRUE(TryStrToDateTime(DateTimeToStr(v), r));
    EXPECT_NEAR(r, v, 1e-9);
    ASSERT_TRUE(TryStrToDate(DateToStr(v), r));
    EXPECT_DOUBLE_EQ(r, EncodeDate(2010, 11, 12));
    ASSERT_TRUE(TryStrToTime("1:02 pm", r));
    EXPECT_NEAR(r, EncodeTime(13, 2, 0, 0), 1e-9);
    ASSERT_TRUE(TryStrToTime(" 23:59:59.5 ", r));
    EXPECT_NEAR(r, EncodeTime(23, 59, 59, 500), 1e-9);
    for (const char* bad : {"", "2010-13-01", "2010-02-30", "25:00", "12:60", "abc", "2010-11-12 x", "1:2:3:4"})
        EXPECT_FALSE(TryStrToDateTime(bad, r)) << bad;
    EXPECT_THROW(StrToDate("nope"), EConvertError);
}

}  // namespace
}  // namespace korvex::platform
