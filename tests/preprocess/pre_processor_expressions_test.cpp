// The preprocessor matches time stamps and record starts by hand in ordinary text; here it
// must give, for generated text full of near misses, exactly what the PCRE expressions give.
#include "preprocess/pre_processor.h"

#include "support/qt_printers.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

namespace {

using Records = QList<QStringList>;

// The algorithm read literally, every step done with its expression.
class ExpressionReading {
public:
    explicit ExpressionReading(const QStringList& tagsEspeciais) : fTagsEspeciais(tagsEspeciais) {}

    // Each match starts at a time stamp that follows a word boundary, not only at a line start,
    // and runs to the next line feed. Because (*LF) makes only a line feed end a line, a '\r',
    // 0x2028 or 0x85 stays inside the captured line.
    QStringList validLines(const QString& text) const {
        QStringList lines;
        QRegularExpressionMatchIterator matches = fValidLine.globalMatch(WithoutLoneSurrogates(text));
        while (matches.hasNext()) lines << matches.next().captured();
        return lines;
    }

    // Every record start becomes '@' and the line is split there, so any literal '@' in the text
    // also splits. The piece before the first record start is dropped. Example:
    // "2024-06-24T10:11:12.123Z|A|1" becomes "@|A|1", which gives one record, "|A|1", and the
    // entry "A=1".
    Records explodedTags(const QStringList& lines) const {
        Records records;
        for (const QString& line : lines) {
            const QStringList recordTexts = Split(QString(line).replace(fRecordStart, "@"), u'@');
            for (qsizetype i = 1; i < recordTexts.size(); ++i) records << entries(recordTexts[i]);
        }
        return records;
    }

private:
    // PCRE refuses text that is not valid UTF-16; the preprocessor repairs it first.
    static QString WithoutLoneSurrogates(QString text) {
        // A high surrogate followed by a low one is kept and both are skipped. Any other surrogate
        // becomes U+FFFD, so a lone 0xD800 before 'a' reads as U+FFFD then 'a'.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            else if (text[i].isSurrogate())
                text[i] = QChar::ReplacementCharacter;
        }
        return text;
    }

    // Drops only one trailing empty piece: "a|b|" gives ["a", "b"] and "a||" gives ["a", ""]. A
    // text with no separator, empty text included, stays a single piece.
    static QStringList Split(const QString& text, QChar separator) {
        QStringList pieces = text.split(separator);
        if (pieces.size() > 1 && pieces.last().isEmpty()) pieces.removeLast();
        return pieces;
    }

    // Spaces left inside the trimmed name become underscores, so "spindle load" is written as
    // "spindle_load".
    static QString Entry(const QString& name, const QString& value) {
        return text::Trim(name).replace(u' ', u'_') + u'=' + text::Trim(value);
    }

    // items[0], the text between the record start and the first '|', is never read. From there,
    // tags and values pair up. An empty tag uses up only one slot, which shifts the pairing, and a
    // tag with nothing after it gets an empty value. A special tag, matched without regard to
    // case, takes every remaining field and ends the record. Example: with ALARME special,
    // "|ALARME|a|b" gives "ALARME=a - b", "ALARME_1=a" and "ALARME_2=b".
    QStringList entries(const QString& recordText) const {
        const QStringList items = Split(recordText, u'|');
        QStringList entries;
        for (qsizetype pos = 1; pos < items.size(); ++pos) {
            const QString& tag = items[pos];
            if (tag.isEmpty()) continue;
            if (fTagsEspeciais.contains(tag, Qt::CaseInsensitive)) {
                const QStringList fields = items.mid(pos + 1);
                entries << Entry(tag, joined(fields));
                for (qsizetype k = 0; k < fields.size(); ++k)
                    entries << Entry(tag + u'_' + QString::number(k + 1), fields[k]);
                break;
            }
            // Together with the loop's own increment, this skips over the value just used.
            entries << Entry(tag, items.value(pos + 1));
            ++pos;
        }
        return entries;
    }

    // Each field is followed by " - ". Then every run of dashes, each with at most one blank on
    // either side, collapses to one " - ", and one such separator is cut from each end. So
    // ["X-axis", ""] gives "X - axis".
    QString joined(const QStringList& fields) const {
        QString joined;
        for (const QString& field : fields) joined += field + " - ";
        joined.replace(QRegularExpression(R"((\s?\-\s?)+)"), " - ");
        for (const QRegularExpression& end : {QRegularExpression(R"(^\s?\-\s?)"), QRegularExpression(R"(\s?\-\s?$)")}) {
            const QRegularExpressionMatch match = end.match(joined);
            if (match.hasMatch()) joined.remove(match.capturedStart(), match.capturedLength());
        }
        return joined;
    }

    QStringList fTagsEspeciais;
    // The '.' before the fraction is unescaped, so it matches any character but a line feed.
    // Because of this, "12,123Z" and a stamp with 0xE9 in that place count as time stamps, and one
    // with a line feed there does not.
    QRegularExpression fValidLine{R"((*NOTEMPTY)(*LF)\b\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}.\d{3,15}Z[|]+.*)",
                                  QRegularExpression::MultilineOption};
    // A '2', three digits and a dash come first. Then two two-digit groups follow, each with an
    // optional dash, and then at least one word character, ':' or '.'. So "2024-0624x" is a record
    // start, while "2024-06-2" and "1999-..." are not.
    QRegularExpression fRecordStart{R"((*NOTEMPTY)(*LF)2\d{3}-(\d{2}-?){2}[\w:.]+)"};
};

const QString Emoji = QString::fromUtf8("\xF0\x9F\x98\x80");

// Pieces that make whole time stamps, nearly time stamps and record-start forms, and what
// sits between and around them; characters beyond ASCII that PCRE might count as digits,
// word characters or blanks.
const QStringList OrdinaryPieces = {"2024-06-24T10:11:12.123Z",
                                    "2024-06-24T10:11:12.123Z",
                                    "2024-06-24T10:11:12.123Z",
                                    "2024-06-24T10:11:12.123456789012345Z",
                                    "2024-06-24T10:11:12.1234567890123456Z",
                                    "2024-06-24T10:11:12.12Z",
                                    "2024-06-24T10:11:12,123Z",
                                    "2024-06-24T10:11:12123Z",
                                    "1999-06-24T10:11:12.123Z",
                                    "2024-06-24T10:11:12.123",
                                    "2024-06-24T10:11:12\n123Z",
                                    QString("2024-06-24T10:11:12") + QChar(0xE9) + "123Z",
                                    "2024-06-24t10:11:12.123Z",
                                    "2024-0624x",
                                    "2024-06-24-",
                                    "2024-06-24-x",
                                    "2024-06-2",
                                    "2024-0-6x",
                                    "2024-06--24x",
                                    "12024-06-24x",
                                    "2024-06-24:.",
                                    "2024-06-24x2024-06-24x",
                                    "2024-06",
                                    "-24",
                                    "|",
                                    "|",
                                    "|",
                                    "||",
                                    "@",
                                    "\n",
                                    "\r\n",
                                    "\r",
                                    " ",
                                    "\t",
                                    "-",
                                    " - ",
                                    "a",
                                    "T1",
                                    "_",
                                    "x",
                                    "Z",
                                    "5",
                                    "2",
                                    "20",
                                    "202",
                                    "ALARME",
                                    "alarme",
                                    "spindle load",
                                    "X-axis",
                                    "=",
                                    QString(QChar(0xE9)),
                                    QString(QChar(0xB5)),
                                    QString(QChar(0xAA)),
                                    QString(QChar(0xA0)),
                                    QString(QChar(0x0130)),
                                    QString(QChar(0x0663)),
                                    QString(QChar(0xFF12)),
                                    QString(QChar(0x2028)),
                                    QString(QChar(0x85))};

// Holds lone high and low surrogate units, which the expression reading replaces before matching.
const QStringList SurrogatePieces = {Emoji, Emoji + "123Z", QString(QChar(0xD800)), QString(QChar(0xDC00))};

// There is no special tag, then one upper-case tag whose lower-case form also appears among the
// pieces, then lower-case tags that match the pieces "a" and "T1" only when case is ignored.
const QList<QStringList> TagListsEspeciais = {{}, {"ALARME"}, {"a", "t1"}};

class GeneratedText {
public:
    // One text in four may use surrogate pieces, and then each of its 1 to 30 pieces has a one in
    // six chance of coming from them. The other texts stay valid UTF-16.
    QString next() {
        const bool withSurrogates = fRandom() % 4 == 0;
        QString text;
        for (int count = Between(1, 30); count > 0; --count) {
            const QStringList& pieces = withSurrogates && fRandom() % 6 == 0 ? SurrogatePieces : OrdinaryPieces;
            text += pieces[Between(0, static_cast<int>(pieces.size()) - 1)];
        }
        return text;
    }

    const QStringList& tagsEspeciais() { return TagListsEspeciais[Between(0, 2)]; }

private:
    // Both bounds are included.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(fRandom); }

    // A fixed seed yields the same texts on every run, so a failure repeats.
    std::mt19937 fRandom{20240624};
};

QString Escaped(const QString& text) {
    QString escaped;
    for (const QChar c : text)
        escaped +=
            c.unicode() >= 32 && c.unicode() < 127 ? QString(c) : QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
    return escaped;
}

}  // namespace

TEST(TPreProcessor, AgreesWithTheExpressionsOnGeneratedText) {
    GeneratedText generated;
    for (int i = 0; i < 4000; ++i) {
        const QString text = generated.next();
        const QStringList& tagsEspeciais = generated.tagsEspeciais();
        // A new preprocessor is made for each text, so special tags from earlier texts do not pile
        // up.
        TPreProcessor preProcessor;
        for (const QString& tag : tagsEspeciais) preProcessor.AddTagEspecialList(tag);
        const ExpressionReading expected(tagsEspeciais);

        const QStringList validLines = expected.validLines(text);
        ASSERT_EQ(preProcessor.ValidLines(text), validLines) << Escaped(text).toStdString();
        // Execute's records are compared with the expression reading applied to the lines the
        // expressions found.
        ASSERT_EQ(preProcessor.Execute(text), expected.explodedTags(validLines)) << Escaped(text).toStdString();
        // Lines that do not begin at a time stamp, and text that is not valid UTF-16, reach
        // ExplodedTags through an overridden ValidLines.
        const QStringList rawLines = text.split(u'\n');
        // The text is split on line feeds only, as (*LF) does, so a '\r' stays at the line ends.
        ASSERT_EQ(preProcessor.ExplodedTags(rawLines), expected.explodedTags(rawLines)) << Escaped(text).toStdString();
    }
}
