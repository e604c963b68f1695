#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Cuts the byte stream of a machine link into whole lines. TCP keeps no record boundaries:
// a read may end in the middle of a value or of a multi-byte character, so only the bytes up
// to the last line break (CR or LF) are handed on and the rest waits for the next read.
// Works on bytes, before decoding, so that a character cut between two reads is whole again.
class TLineFramer {
public:
    static constexpr qsizetype DefaultMaxHeld = 1024 * 1024;

    // Where the first `most` lines of whole lines end (CR LF counts as one line break), and how
    // many lines that is; the whole text when it holds no more.
    struct TFirstLines {
        qsizetype end = 0;
        qsizetype lines = 0;
    };
    static TFirstLines FirstLines(QByteArrayView bytes, qsizetype most);

    explicit TLineFramer(qsizetype maxHeld = DefaultMaxHeld) : FMaxHeld(maxHeld) {}

    // Appends what was read; returns every complete line held so far, line breaks included,
    // or nothing when no line is complete yet.
    QByteArray take(const QByteArray& bytes);
    // The partial line held, which is then forgotten.
    QByteArray flush();

    bool holdsPartialLine() const { return !FHeld.isEmpty(); }
    // A partial line that grew past the bound: the link then processes it as it is.
    bool overflowed() const { return FHeld.size() > FMaxHeld; }
    void clear() { FHeld.clear(); }

private:
    qsizetype FMaxHeld;
    QByteArray FHeld;
};
