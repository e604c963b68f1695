/*
 * Whitespace trimming, UTF-8 appending and single-quote quoting of Qt strings. Both Trim overloads
 * share one bounds search, so the QString and view forms cut at the same places. AppendUtf8 first
 * tries a byte-per-unit copy and falls back to Qt's encoder.
 */
#include "util/text.h"

#include <string_view>

namespace text {

namespace {

bool IsBlank(QChar c) { return c.unicode() <= 32; }

struct Bounds {
    qsizetype first;
    qsizetype length;
};

// An empty or all-blank value gives length 0: the first loop runs first up to last, so the second
// never starts.
Bounds TrimmedBounds(QStringView value) {
    qsizetype first = 0;
    qsizetype last = value.size();
    while (first < last && IsBlank(value.at(first))) ++first;
    while (last > first && IsBlank(value.at(last - 1))) --last;
    return {first, last - first};
}

}  // namespace

QString Trim(const QString& value) {
    const Bounds bounds = TrimmedBounds(value);
    return value.mid(bounds.first, bounds.length);
}

QStringView Trim(QStringView value) {
    const Bounds bounds = TrimmedBounds(value);
    return value.sliced(bounds.first, bounds.length);
}

void AppendUtf8(QStringView value, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(value.size()));
    // One pass that copies and collects the high bits: no early exit, so that it vectorises.
    char16_t highBits = 0;
    char* ascii = out.data() + at;
    for (const char16_t unit : std::u16string_view(value.utf16(), static_cast<std::size_t>(value.size()))) {
        highBits |= unit;
        *ascii++ = static_cast<char>(unit);
    }
    // Any unit at 0x80 or above leaves a high bit set here. The copied bytes are then dropped and
    // re-encoded, so "é" (0xE9) becomes two bytes.
    if (highBits < 0x80) return;
    out.resize(at);
    const QByteArray utf8 = value.toUtf8();
    out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString Quoted(const QString& value) {
    // Example: it's becomes 'it''s'.
    return QChar(u'\'') + QString(value).replace(QChar(u'\''), QStringLiteral("''")) + QChar(u'\'');
}

}  // namespace text
