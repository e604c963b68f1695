/*
 * Tests the cipher helpers. Encriptar and Decriptar must round-trip every accepted character.
 * EncriptarLinha frames one enciphered line with a marker and the frozen clock's time, and
 * DecriptarTexto turns framed lines back into plain ones. The daily token is the upper-case MD5 of
 * a digit string built from the date. Tests that freeze time call Clock::setNow first and
 * Clock::reset last, so later tests see the real clock.
 */
#include "util/cipher.h"

#include "util/clock.h"
#include "util/error.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace cipher;

namespace {
// Codes 33 to 126, minus three characters. The space is added on its own after "a" because
// Encriptar trims blanks at the ends of its input.
QString AllPlainCharacters() {
    QString text;
    for (char16_t c = 33; c <= 126; ++c)
        if (c != u'\'' && c != u'`' && c != u'~') text += QChar(c);
    return u'a' + QStringLiteral(" ") + text;  // the space only inside, never at the ends
}

// Returns the message of a MeltrixError thrown by action, or an empty string when nothing is
// thrown. Any other exception passes through.
QString ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MeltrixError& error) {
        return error.message();
    }
    return {};
}
}  // namespace

TEST(Cipher, RoundTripOverTheWholePlainAlphabet) {
    const QString plain = AllPlainCharacters();
    const QString ciphered = Encriptar(plain);
    // Each character maps to exactly one other, so the lengths match, and the inner space comes
    // out as something else.
    EXPECT_EQ(ciphered.size(), plain.size());
    EXPECT_FALSE(ciphered.contains(u' '));
    EXPECT_EQ(Decriptar(ciphered), plain);
}

TEST(Cipher, InvalidCharacterNamesOperationCharacterAndCode) {
    // Encriptar refuses the apostrophe (code 39). Decriptar refuses a plain space (code 32), which
    // enciphered text never holds. The message quotes the operation, the character and its code.
    EXPECT_EQ(ErrorOf([] { Encriptar("it's"); }),
              QStringLiteral("Caracter inválido em \"Encriptar\". Caracter: '  Ascii: 39"));
    EXPECT_EQ(ErrorOf([] { Decriptar("a b"); }),
              QStringLiteral("Caracter inválido em \"Decriptar\". Caracter:    Ascii: 32"));
}

TEST(Cipher, OnlyTheTextBetweenBlanksAndLineBreaksIsEnciphered) {
    // Blanks, tabs, CR and LF at the ends are trimmed before enciphering. A CR LF in the middle is
    // dropped too, so "A\r\nB" enciphers like "AB".
    EXPECT_EQ(Encriptar("  \tH1=1\r\n "), Encriptar("H1=1"));
    EXPECT_EQ(Encriptar("A\r\nB"), Encriptar("AB"));
}

TEST(Cipher, EnciphersTheSpaceAsAVisibleCharacter) {
    const QString ciphered = Encriptar("a b");
    EXPECT_NE(ciphered.at(1), QChar(u' '));
    EXPECT_GT(ciphered.at(1).unicode(), 32);
}

TEST(Cipher, EncipheredLineCarriesMarkerLocalClockAndText) {
    // With the clock frozen at 10:11:12.345 local time, the frame is the marker, then that local
    // time with milliseconds and a Z, a bar, and the enciphered text.
    Clock::setNow(QDateTime(QDate(2024, 6, 24), QTime(10, 11, 12, 345)));
    EXPECT_EQ(EncriptarLinha("GET H1"), "Brelk2024-06-24T10:11:12.345Z|" + Encriptar("GET H1"));
    Clock::reset();
}

TEST(Cipher, DecriptarTextoLeavesPlainBlocksByteForByte) {
    const QString block = QStringLiteral("  2024-06-24T10:11:12Z|execution|ACTIVE\r\n");
    // A block without the marker comes back unchanged, leading blanks and CR LF included.
    EXPECT_EQ(DecriptarTexto(block), block);
}

TEST(Cipher, DecriptarTextoGivesOneLinePerEncipheredLine) {
    const QString block = "Brelk2024-06-24T10:11:12.000Z|" + Encriptar("H1=1") + "\r\n" +
                          "Brelk2024-06-24T10:11:13.000Z|" + Encriptar("D1=2 3") + "\r\n";
    // The marker is removed, the time is kept as written, and only the text after the bar is
    // deciphered; each line ends in CR LF.
    EXPECT_EQ(DecriptarTexto(block), "2024-06-24T10:11:12.000Z|H1=1\r\n2024-06-24T10:11:13.000Z|D1=2 3\r\n");
}

TEST(Cipher, DecriptarTextoWithoutSeparatorDeciphersTheWholePiece) {
    // With no bar after the marker, all that follows it is deciphered, still ending in CR LF.
    EXPECT_EQ(DecriptarTexto("Brelk" + Encriptar("OK")), "OK\r\n");
}

// The expected value is the well-known MD5 digest of "abc", written in upper-case hex.
TEST(Cipher, MD5HexIsUpperCase) { EXPECT_EQ(MD5Hex("abc"), "900150983CD24FB0D6963F7D28E17F72"); }

TEST(Cipher, TokenUsesDayOfYearWithoutZerosAndTheYear) {
    struct Case {
        QDate day;
        QString digits;
    };
    // Each string is the same fixed prefix, then the day of the year without padding (366, 365,
    // 5), then the year. 2024 is a leap year, so its 31 December is day 366.
    const Case cases[] = {
        {QDate(2024, 12, 31), "274185930001643662024"},  // leap year: day 366
        {QDate(2023, 12, 31), "274185930001643652023"},
        {QDate(2025, 1, 5), "2741859300016452025"},
    };
    for (const auto& [day, digits] : cases) {
        Clock::setNow(QDateTime(day, QTime(23, 59, 59)));
        EXPECT_EQ(TokenDoDia(), MD5Hex(digits)) << digits.toStdString();
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(TokenDoDia()).hasMatch());
    }
    Clock::reset();
}
