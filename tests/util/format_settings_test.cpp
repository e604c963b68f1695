/*
 * Checks number conversion with a decimal comma and a dot as thousand separator: FloatToStr,
 * TryStrToFloat, TryStrToInteger and Object Pascal style FormatFloat. It also checks the
 * process-wide separator setters, which the last test changes and restores.
 */
#include "util/format_settings.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace format_settings;

TEST(FormatSettings, FloatToStrUsesFifteenDigitsAndTheDecimalComma) {
    // At most 15 significant digits, with no trailing zeros. 0.1 + 0.2 rounds to 0,3 and 2/3
    // rounds its last digit up to 7. 1e15 needs 16 digits, so it switches to exponent form;
    // 0.00001 does as well, while 0.0001 stays plain.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {12.5, "12,5"},
        {3.0, "3"},
        {0.0, "0"},
        {-0.5, "-0,5"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e20, "1E20"},
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},
        {-1.5e-7, "-1,5E-7"},
        {1234.5678, "1234,5678"},
    };
    for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.text;
}

TEST(FormatSettings, TryStrToFloatAcceptsOnlyTheDecimalSeparator) {
    // Accepted are blanks around the number, a sign, a leading comma and an exponent. The dot,
    // grouping, a second comma, a bare sign, an incomplete exponent, overflow past the double
    // range and NAN are refused.
    const struct {
        const char* text;
        double value;
    } accepted[] = {
        {"12,5", 12.5}, {" -3 ", -3}, {",5", 0.5}, {"+7", 7}, {"1E3", 1000}, {"1,5e-2", 0.015},
    };
    for (const auto& c : accepted) {
        double value = 0;
        EXPECT_TRUE(TryStrToFloat(c.text, value)) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
    for (const char* text : {"12.5", "", " ", "abc", "1,2,3", "1E", "1e400", "-", ",", "1.000,5", "NAN"}) {
        double value = 42;
        EXPECT_FALSE(TryStrToFloat(text, value)) << text;
        // A refused text leaves the output at its previous value.
        EXPECT_EQ(value, 42) << text;
    }
}

TEST(FormatSettings, TryStrToIntegerReadsDecimalAndHexadecimal) {
    // Hexadecimal takes $, 0x or x after an optional sign. "$FFFFFFFF" is read as a 32-bit
    // pattern, -1, at 32 bits, but as 4294967295 at 64.
    const struct {
        const char* text;
        int bits;
        qint64 value;
    } accepted[] = {
        {"12", 32, 12},
        {"  -7", 32, -7},
        {"+5", 32, 5},
        {"$FF", 32, 255},
        {"0x10", 32, 16},
        {"x1F", 32, 31},
        {"-$1", 32, -1},
        {"$FFFFFFFF", 32, -1},
        {"$FFFFFFFF", 64, 4294967295},
        {"2147483647", 32, 2147483647},
        {"-2147483648", 32, -2147483648LL},
        {"9223372036854775807", 64, 9223372036854775807LL},
    };
    for (const auto& c : accepted) {
        qint64 value = 0;
        EXPECT_TRUE(TryStrToInteger(c.text, c.bits, value)) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // Trailing blanks, a lone prefix, 2147483648 and nine hex digits are refused at 32 bits.
    for (const char* text : {"12a", "12 ", "", "$", "0x", "1,5", "2147483648", "$1FFFFFFFF", "--1"}) {
        qint64 value = 0;
        EXPECT_FALSE(TryStrToInteger(text, 32, value)) << text;
    }
}

TEST(FormatSettings, FormatFloatPlacesDigitsAsObjectPascal) {
    // "." and "," in a format stand for the current separators. Halves round away from zero (0,05
    // to 0,1; -2,5 to -3), and -0,4 shows as 0 with no sign. ";" splits positive, negative and
    // zero sections, and the negative one adds no minus. "E+" always shows the exponent sign, "E-"
    // only a negative one. Quoted text is copied, with the minus put before it. An empty format
    // gives the FloatToStr form.
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"0.00", 2.5, "2,50"},
        {"#,##0.00", 1234567.891, "1.234.567,89"},
        {"0.0", 0.05, "0,1"},
        {"0.##", 1.5, "1,5"},
        {"#.##", 0.5, ",5"},
        {"000", 7, "007"},
        {"0", -0.4, "0"},
        {"0", -2.5, "-3"},
        {"0.00;(0.00)", -1.5, "(1,50)"},
        {"0.00;(0.00);'zero'", 0, "zero"},
        {"0.00E+00", 12345, "1,23E+04"},
        {"0.0E-0", 0.00012, "1,2E-4"},
        {"'R$ '0.00", -3, "-R$ 3,00"},
        {"0.0 'mm'", 12.34, "12,3 mm"},
        {"", 12.5, "12,5"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.format, c.value), c.text) << c.format;
}

TEST(FormatSettings, SeparatorsCanBeChangedForTheWholeProcess) {
    // The separators are global to the process. So all results are taken first and the defaults
    // restored before any check, leaving them set for later tests whatever the checks find.
    SetDecimalSeparator(u'.');
    SetThousandSeparator(u',');
    double value = 0;
    const bool parsed = TryStrToFloat("12.5", value);
    const QString text = FloatToStr(12.5);
    const QString grouped = FormatFloat("#,##0.0", 1234.5);
    SetDecimalSeparator(u',');
    SetThousandSeparator(u'.');
    EXPECT_TRUE(parsed);
    EXPECT_EQ(value, 12.5);
    EXPECT_EQ(text, "12.5");
    EXPECT_EQ(grouped, "1,234.5");
    EXPECT_EQ(FloatToStr(12.5), "12,5");
}

}  // namespace
