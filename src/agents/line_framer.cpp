/*
 * Splits a stream of reads into complete lines. take returns everything up to the last CR or LF
 * and keeps the tail for the next read; flush hands over the kept tail. FirstLines counts up to a
 * given number of lines from the start of a buffer and where they end, treating CRLF as one break.
 */
#include "agents/line_framer.h"

#include <algorithm>
#include <utility>

namespace {

// One past the last CR or LF, or 0 when there is none.
qsizetype EndOfLastLine(const QByteArray& bytes) {
    for (qsizetype i = bytes.size(); i > 0; --i)
        if (bytes[i - 1] == '\n' || bytes[i - 1] == '\r') return i;
    return 0;
}

}  // namespace

QByteArray TLineFramer::take(const QByteArray& bytes) {
    const qsizetype end = EndOfLastLine(bytes);
    if (end == 0) {
        // A read without any break is held whole: "ab" then "c\nd" returns nothing, then "abc\n",
        // keeping "d".
        FHeld += bytes;
        return {};
    }
    if (FHeld.isEmpty() && end == bytes.size()) return bytes;  // the usual read: whole lines, no copy
    // The held bytes come first, and the tail after the last break becomes the new held bytes.
    QByteArray lines = std::exchange(FHeld, bytes.mid(end));
    lines += QByteArrayView(bytes).first(end);
    return lines;
}

QByteArray TLineFramer::flush() { return std::exchange(FHeld, {}); }

TLineFramer::TFirstLines TLineFramer::FirstLines(QByteArrayView bytes, qsizetype most) {
    TFirstLines first;
    const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
    while (first.lines < most && first.end < bytes.size()) {
        const auto lineBreak = std::find_if(bytes.begin() + first.end, bytes.end(), isBreak);
        ++first.lines;
        // A last segment without a break still counts as a line and ends at the buffer's end.
        if (lineBreak == bytes.end()) {
            first.end = bytes.size();
            break;
        }
        first.end = lineBreak - bytes.begin() + 1;
        // CRLF is one break, but a lone CR also ends a line: "a\r\nb" is two lines, and "a\rb" is
        // also two.
        if (*lineBreak == '\r' && first.end < bytes.size() && bytes[first.end] == '\n') ++first.end;
    }
    return first;
}
