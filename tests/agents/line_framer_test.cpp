/*
 * Tests TLineFramer, which takes bytes in chunks and hands on only complete lines. It holds the
 * remainder until that line ends, is flushed, or passes its size bound. FirstLines counts line
 * breaks, treating CR LF, a lone LF and a lone CR as one break each.
 */
#include "agents/line_framer.h"

#include <gtest/gtest.h>

namespace {

// A record with a multi-byte character, a CR LF end and a second line ended by LF only.
const QByteArray Stream = QByteArray(
                              "2024-06-24T10:11:12.123Z|SPINDLE|12345|MSG|Pe\xC3\xA7"
                              "a\r\n") +
                          "2024-06-24T10:11:13.000Z|H1|1\n";

}  // namespace

TEST(TLineFramer, ACutAtEveryBytePositionHandsOnTheSameWholeLines) {
    // Cut 0 and cut Stream.size() put the whole stream into one take. The cuts in between also
    // fall inside the two-byte character and between CR and LF.
    for (qsizetype cut = 0; cut <= Stream.size(); ++cut) {
        TLineFramer framer;
        QByteArray handedOn = framer.take(Stream.first(cut));
        // Nothing but whole lines leaves the framer.
        EXPECT_TRUE(handedOn.isEmpty() || handedOn.endsWith('\n') || handedOn.endsWith('\r')) << cut;
        handedOn += framer.take(Stream.sliced(cut));
        EXPECT_EQ(handedOn, Stream) << "cut at " << cut;
        EXPECT_FALSE(framer.holdsPartialLine()) << cut;
    }
}

TEST(TLineFramer, KeepsThePartialLineUntilItEndsOrIsFlushed) {
    TLineFramer framer;
    EXPECT_EQ(framer.take("a|1\r\nb|"), "a|1\r\n");
    EXPECT_EQ(framer.take("2"), "");
    EXPECT_TRUE(framer.holdsPartialLine());
    EXPECT_EQ(framer.take("2\r\nc"), "b|22\r\n");
    EXPECT_EQ(framer.flush(), "c");
    EXPECT_FALSE(framer.holdsPartialLine());
    EXPECT_EQ(framer.flush(), "");
}

TEST(TLineFramer, APartialLinePastTheBoundOverflows) {
    // With a bound of 8, a partial line of exactly 8 bytes still fits, the ninth byte overflows,
    // and flush still returns every held byte.
    TLineFramer framer(8);
    EXPECT_EQ(framer.take("12345678"), "");
    EXPECT_FALSE(framer.overflowed());
    EXPECT_EQ(framer.take("9"), "");
    EXPECT_TRUE(framer.overflowed());
    EXPECT_EQ(framer.flush(), "123456789");
}

TEST(TLineFramer, FirstLinesCountsEveryKindOfLineBreakOnce) {
    struct Case {
        const char* bytes;
        qsizetype most;
        qsizetype end;
        qsizetype lines;
    };
    // In the first string, with most 1 the line a\r\n ends at 3, and with most 2, b\n ends at 5.
    // The lone CR after c ends the third line at 7, a trailing CR counts as a break, and empty
    // input gives 0 for both.
    const Case cases[] = {
        {"a\r\nb\nc\rd\r\n", 1, 3, 1},
        {"a\r\nb\nc\rd\r\n", 2, 5, 2},
        {"a\r\nb\nc\rd\r\n", 3, 7, 3},
        {"a\r\nb\nc\rd\r\n", 4, 10, 4},
        {"a\r\nb\nc\rd\r\n", 9, 10, 4},
        {"\n\n\n", 2, 2, 2},
        {"a\r", 1, 2, 1},
        {"", 5, 0, 0},
    };
    for (const Case& c : cases) {
        const TLineFramer::TFirstLines first = TLineFramer::FirstLines(QByteArray(c.bytes), c.most);
        EXPECT_EQ(first.end, c.end) << c.bytes << " most " << c.most;
        EXPECT_EQ(first.lines, c.lines) << c.bytes << " most " << c.most;
    }
}
