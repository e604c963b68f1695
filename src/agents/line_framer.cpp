#include "agents/line_framer.h"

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
        FHeld += bytes;
        return {};
    }
    if (FHeld.isEmpty() && end == bytes.size()) return bytes;  // the usual read: whole lines, no copy
    QByteArray lines = std::exchange(FHeld, bytes.mid(end));
    lines += QByteArrayView(bytes).first(end);
    return lines;
}

QByteArray TLineFramer::flush() { return std::exchange(FHeld, {}); }
