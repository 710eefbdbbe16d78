// The number reader shared by the remembered position and the album number.
#include "platform/LenientNumber.h"
#include "platform/TrapError.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

using namespace tunivox;

struct NumberCase {
    const char* text;
    double value;
};

class ReadLeadingNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadLeadingNumber, ReadsLeniently) {
    EXPECT_DOUBLE_EQ(readLeadingNumber(QString::fromUtf8(GetParam().text)), GetParam().value);
}

// The reader takes the longest usable beginning and gives 0 when there is none. An exponent mark
// without digits is dropped ("1e" is 1), 'd' works like 'e' ("1d2" is 100), and a comma ends the
// number. &HFFFF is read as a signed 16-bit value: 65535 - 65536 = -1. Only ASCII digits count,
// and 1e-400 is too small for a double and becomes 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReadLeadingNumber,
                         ::testing::Values(NumberCase{"", 0}, NumberCase{"5", 5}, NumberCase{" 7", 7},
                                           NumberCase{"1 2 3", 123}, // blanks anywhere are skipped
                                           NumberCase{"abc", 0}, NumberCase{"7xyz", 7},
                                           NumberCase{"2.5", 2.5}, NumberCase{"-1", -1}, NumberCase{"+4", 4},
                                           NumberCase{".5", 0.5}, NumberCase{"1e3", 1000},
                                           NumberCase{"1e", 1}, NumberCase{"1d2", 100},
                                           NumberCase{"&H10", 16}, NumberCase{"&HFFFF", -1},
                                           NumberCase{"&O17", 15}, NumberCase{"-", 0}, NumberCase{"٣", 0},
                                           NumberCase{"12,5", 12}, NumberCase{"1e-400", 0}));

TEST(ReadLeadingNumber, DoesNotFollowTheCLocale) {
    // The GUI sets the C locale from the environment; a comma locale must not change "12.5".
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The text behind setlocale's pointer may be overwritten by the next call, so it is copied
    // before the loop.
    const std::string saved = previous ? previous : "C";
    // setlocale returns null for a locale that is not installed; such a name is passed over.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            EXPECT_DOUBLE_EQ(readLeadingNumber(QStringLiteral("12.5")), 12.5) << name;
        }
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(RoundToInt16, RoundsHalfToEven) {
    EXPECT_EQ(roundToInt16(2.5), 2);
    EXPECT_EQ(roundToInt16(3.5), 4);
    EXPECT_EQ(roundToInt16(-2.5), -2);
    EXPECT_EQ(roundToInt16(12.5), 12);
    EXPECT_EQ(roundToInt16(13.5), 14);
    EXPECT_EQ(roundToInt16(2.6), 3);
    EXPECT_EQ(roundToInt16(32767.4), 32767);
    EXPECT_EQ(roundToInt16(-32768), -32768);
}

TEST(RoundToInt16, OverflowIsTheOverflowError) {
    // Rounding comes before the range check: 32767.5 ties to the even 32768 and overflows, while
    // 32767.4 above still fits.
    for (double value : {32767.5, 40000.0, -32768.6, 1e300}) {
        try {
            roundToInt16(value);
            ADD_FAILURE() << value << " did not overflow";
        } catch (const TrapError& error) {
            EXPECT_EQ(error.number, 6);
            EXPECT_EQ(error.description, QStringLiteral("Overflow"));
        }
    }
    // The text is beyond the range of a double; the check holds whichever of the two calls throws.
    EXPECT_THROW(roundToInt16(readLeadingNumber(QStringLiteral("1e400"))), TrapError);
}
