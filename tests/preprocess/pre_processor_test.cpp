/*
 * Table-driven checks of how TPreProcessor turns raw text into records: ValidLines keeps the
 * stretch of each line from a time stamp to the line end, and Execute splits that stretch into
 * lists of "tag=value" strings, one list per time stamp. Each Example row pairs input text and
 * optional special tags with the records it should produce. Separate cases cover ValidLines alone,
 * clearing and refilling the special-tag list, and Execute reaching its lines through the
 * overridable ValidLines.
 */
#include "preprocess/pre_processor.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failure output for the records compared below.
static void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }

namespace {

using Records = QList<QStringList>;

// The rows below show which stamps are accepted: a fraction of 3 or 15 digits is accepted, and one
// of 2 or 16 digits is not.
constexpr char Stamp[] = "2024-06-24T10:11:12.123Z";

// The stamp is followed directly by the given fields, so Line("|a|1") gives
// "2024-06-24T10:11:12.123Z|a|1".
QString Line(const QString& fields) { return QString::fromLatin1(Stamp) + fields; }

// name labels failures through SCOPED_TRACE, tagsEspeciais are registered before Execute runs, and
// records holds one QStringList per expected record, in input order.
struct Example {
    const char* name;
    QStringList tagsEspeciais;
    QString text;
    Records records;
};

// In the special-tag rows, the tag's own entry joins its non-empty fields with " - " and spaces
// any hyphen inside a field, while numbered entries keep each field as given. For example,
// "|ALARME||F||1|" gives "ALARME=F - 1" plus ALARME_1 to ALARME_4, and "X-axis" shows as "X -
// axis" only in the joined entry. Blanks in tag names become underscores.
const Example Examples[] = {
    {"one record from one line", {}, Line("|execution|ACTIVE"), {{"execution=ACTIVE"}}},
    {"tag and value pairs in field order", {}, Line("|Xact|1200|S1speed|800"), {{"Xact=1200", "S1speed=800"}}},
    {"two records on one line, values trimmed", {}, Line("|a|1 2024-06-24T10:11:13.456Z|b|2"), {{"a=1"}, {"b=2"}}},
    {"one record per line", {}, Line("|a|1\n") + Line("|b|2"), {{"a=1"}, {"b=2"}}},
    {"line ends with CR LF", {}, Line("|a|1\r\n") + Line("|b|2\r\n"), {{"a=1"}, {"b=2"}}},
    {"several bars after the time stamp", {}, Line("|||a|1"), {{"a=1"}}},
    {"text before the time stamp ignored", {}, "LOG: " + Line("|a|1"), {{"a=1"}}},
    {"no word boundary before the time stamp", {}, "x" + Line("|a|1"), {}},
    {"line without a time stamp", {}, "a|1|b|2", {}},
    {"empty text", {}, "", {}},
    {"year not beginning with 2", {}, "1999-06-24T10:11:12.123Z|a|1", {}},
    {"any character before the fraction", {}, "2024-06-24T10:11:12,123Z|a|1", {{"a=1"}}},
    {"character beyond 16 bits before the fraction",
     {},
     QString::fromUtf8("2024-06-24T10:11:12\xF0\x9F\x98\x80"
                       "123Z|a|1"),
     {{"a=1"}}},
    {"fraction of 15 digits", {}, "2024-06-24T10:11:12.123456789012345Z|a|1", {{"a=1"}}},
    {"fraction of 16 digits", {}, "2024-06-24T10:11:12.1234567890123456Z|a|1", {}},
    {"fraction of 2 digits", {}, "2024-06-24T10:11:12.12Z|a|1", {}},
    {"letter beyond ASCII before the time stamp", {}, QString::fromUtf8("\xC3\xA9") + Line("|a|1"), {{"a=1"}}},
    {"tag without value", {}, Line("|a|"), {{"a="}}},
    {"last tag without value", {}, Line("|a|1|b"), {{"a=1", "b="}}},
    {"empty item skipped", {}, Line("||a|1"), {{"a=1"}}},
    {"empty item is a value", {}, Line("|a||b|2"), {{"a=", "b=2"}}},
    {"blanks in a tag name", {}, Line("|spindle load|50"), {{"spindle_load=50"}}},
    {"tag name with =", {}, Line("|a=b|5"), {{"a=b=5"}}},
    {"record mark in a value", {}, Line("|msg|a@b|c|d"), {{"msg=a"}, {"c=d"}}},
    {"record-start form in a value", {}, Line("|d|2024-06-24x|e|5"), {{"d="}, {"e=5"}}},
    {"block cut inside a record", {}, Line("|a|1|b"), {{"a=1", "b="}}},
    {"rest of a cut record in the next block", {}, "|2|c|3\n", {}},
    {"payload of several lines", {}, Line("|a|1\nb|2\n") + Line("|c|3"), {{"a=1"}, {"c=3"}}},
    {"special tag takes the rest of the record",
     {"ALARME"},
     Line("|avail|AVAILABLE|ALARME|FAULT|1001|HIGH|Over temp"),
     {{"avail=AVAILABLE", "ALARME=FAULT - 1001 - HIGH - Over temp", "ALARME_1=FAULT", "ALARME_2=1001", "ALARME_3=HIGH",
       "ALARME_4=Over temp"}}},
    {"special tag in other letter case",
     {"Alarme"},
     Line("|ALARME|F|1"),
     {{"ALARME=F - 1", "ALARME_1=F", "ALARME_2=1"}}},
    {"special tag after a blank is not special", {"ALARME"}, Line("| ALARME|F|1"), {{"ALARME=F", "1="}}},
    {"special tag as last item", {"ALARME"}, Line("|a|1|ALARME"), {{"a=1", "ALARME="}}},
    {"hyphens in a special tag's field",
     {"ALARME"},
     Line("|ALARME|X-axis|1001"),
     {{"ALARME=X - axis - 1001", "ALARME_1=X-axis", "ALARME_2=1001"}}},
    {"empty fields of a special tag",
     {"ALARME"},
     Line("|ALARME||F||1|"),
     {{"ALARME=F - 1", "ALARME_1=", "ALARME_2=F", "ALARME_3=", "ALARME_4=1"}}},
    {"special tag with blanks in its name", {"my alarm"}, Line("|my alarm|F"), {{"my_alarm=F", "my_alarm_1=F"}}},
    {"broken UTF-16 does not hide the other lines",
     {},
     Line("|a|1\n") + QChar(0xD800) + "|x\n" + Line("|b|2"),
     {{"a=1"}, {"b=2"}}},
};

}  // namespace

// A fresh preprocessor per row keeps special tags registered for one row from applying to any
// later row.
TEST(TPreProcessor, Examples) {
    for (const Example& example : Examples) {
        SCOPED_TRACE(example.name);
        TPreProcessor preProcessor;
        for (const QString& tag : example.tagsEspeciais) preProcessor.AddTagEspecialList(tag);
        EXPECT_EQ(preProcessor.Execute(example.text), example.records);
    }
}

// Trailing blanks and a second stamp on the same line stay inside the kept stretch, and lines
// without a stamp are dropped. The 1999 line is kept here even though Execute yields no record for
// it, so ValidLines accepts a looser stamp than record splitting does.
TEST(TPreProcessor, ValidLinesRunFromTheTimeStampToTheEndOfTheLine) {
    const TPreProcessor preProcessor;
    EXPECT_EQ(preProcessor.ValidLines("LOG " + Line("|a|1 ") + Line("|b|2\nno stamp\n1999-06-24T10:11:12.123Z|c|3")),
              QStringList({Line("|a|1 ") + Line("|b|2"), "1999-06-24T10:11:12.123Z|c|3"}));
    // Neither a stamp with nothing after it nor a stamp followed directly by a letter instead of a
    // bar gives a valid line.
    EXPECT_EQ(preProcessor.ValidLines(Line("") + "\n" + Line("a|1")), QStringList());
}

// Registering the same tag twice in different letter case still yields a single ALARME_1. After
// clearing, ALARME is plain again, and adding MSG then makes only MSG special.
TEST(TPreProcessor, SpecialTagsCanBeClearedAndRefilled) {
    TPreProcessor preProcessor;
    preProcessor.AddTagEspecialList("ALARME");
    preProcessor.AddTagEspecialList("alarme");
    EXPECT_EQ(preProcessor.Execute(Line("|ALARME|F")), Records({{"ALARME=F", "ALARME_1=F"}}));

    preProcessor.clearTagEspecialList();
    EXPECT_EQ(preProcessor.Execute(Line("|ALARME|F|MSG|hi")), Records({{"ALARME=F", "MSG=hi"}}));

    preProcessor.AddTagEspecialList("MSG");
    EXPECT_EQ(preProcessor.Execute(Line("|ALARME|F|MSG|hi")), Records({{"ALARME=F", "MSG=hi", "MSG_1=hi"}}));
}

// FixedLines ignores its input. Getting its record back shows that Execute obtains its lines
// through the virtual ValidLines instead of scanning the text itself.
TEST(TPreProcessor, ExecuteGoesThroughTheOverridableHalves) {
    struct FixedLines : TPreProcessor {
        QStringList ValidLines(const QString&) const override { return {Line("|fixed|1")}; }
    };
    const FixedLines preProcessor;
    EXPECT_EQ(preProcessor.Execute("ignored"), Records({{"fixed=1"}}));
}
