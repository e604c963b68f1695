/*
 * Helpers for the on-screen logs: bounding a document's line count, appending coloured lines in
 * one edit, and putting an entry on top of a newest-first log while cutting whatever falls below
 * MaxLines.
 */
#include "configui/log_view.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace log_view {

// The last line's CR LF opens one more, empty block.
void KeepLastLines(QTextDocument& document) { document.setMaximumBlockCount(MaxLines + 1); }

// Runs of lines of one colour go in with one insertion each.
void AppendLines(QTextDocument& document, const QList<TColouredLine>& lines) {
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    QString run;
    for (qsizetype position = 0; position < lines.size(); ++position) {
        run += lines[position].text;
        run += QStringLiteral("\r\n");
        // A run ends at the last line or where the next line's colour differs. For example,
        // normal, normal, error, normal gives three insertions.
        const bool lastOfRun = position + 1 == lines.size() || lines[position + 1].danger != lines[position].danger;
        if (!lastOfRun) continue;
        QTextCharFormat format;
        format.setForeground(lines[position].danger ? ErrorColour : QColor(Qt::black));
        end.insertText(run, format);
        run.clear();
    }
    end.endEditBlock();
}

QString WithoutFinalLineBreak(QString text) {
    if (text.endsWith(u'\n')) text.chop(1);
    if (text.endsWith(u'\r')) text.chop(1);
    return text;
}

void PrependEntry(QPlainTextEdit& view, const QString& entry) {
    QTextDocument& document = *view.document();
    // An empty document takes the entry bare; otherwise the newline after the entry separates it
    // from the previous top line.
    QTextCursor(&document).insertText(document.isEmpty() ? entry : entry + u'\n');
    if (document.blockCount() <= MaxLines) return;
    // This removes everything from the end of block MaxLines - 1 onward, including the line break
    // before block MaxLines, which leaves exactly MaxLines lines.
    QTextCursor below(document.findBlockByNumber(MaxLines - 1));
    below.movePosition(QTextCursor::EndOfBlock);
    below.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    below.removeSelectedText();
}

}  // namespace log_view
