#pragma once

#include <QColor>
#include <QList>
#include <QString>

class QPlainTextEdit;
class QTextDocument;

// What every on-screen log of the window has in common: it keeps only its newest lines, so a
// flood of lines costs the screen a bounded amount of memory and layout.
namespace log_view {

constexpr int MaxLines = 5'000;

const QColor ErrorColour(204, 0, 0);

struct TColouredLine {
    QString text;
    bool danger = false;
};

// The document keeps its last MaxLines lines of text followed by CR LF (older lines leave from
// the top), without undo history.
void KeepLastLines(QTextDocument& document);

// Appends the lines at the end in one edit, each followed by CR LF, dark red for an error line
// and black otherwise.
void AppendLines(QTextDocument& document, const QList<TColouredLine>& lines);

// The text without its final line break: each entry of a log is a line of its own already.
QString WithoutFinalLineBreak(QString text);

// Puts the entry on top of a newest-first log and drops what falls below MaxLines lines.
void PrependEntry(QPlainTextEdit& view, const QString& entry);

}  // namespace log_view
