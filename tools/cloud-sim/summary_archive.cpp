/*
 * Appends summary batches to one text file per serial, in a folder created when the archive is
 * built. FileNameOf maps a serial to its file name, and append adds a batch to that file.
 */
#include "cloud-sim/summary_archive.h"

#include "util/code_page.h"
#include "util/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

TSummaryArchive::TSummaryArchive(QString folder) : FFolder(std::move(folder)) {
    if (!QDir().mkpath(FFolder)) throw MeltrixError(QStringLiteral("cannot create the folder \"%1\"").arg(FFolder));
}

QString TSummaryArchive::FileNameOf(const QString& serial) {
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = serial;
    name.replace(unsafe, QStringLiteral("_"));
    // Other characters become "_", so "A/B" gives "A_B.txt". An empty name or one starting with
    // "." gets a leading "_", so ".." gives "_...txt".
    if (name.isEmpty() || name.startsWith(u'.')) name.prepend(u'_');
    return name + QStringLiteral(".txt");
}

QString TSummaryArchive::append(const QString& serial, const QString& batch) const {
    const QString path = QDir(FFolder).filePath(FileNameOf(serial));
    QFile file(path);
    QString text = batch;
    // A batch that does not end its last line gets CR LF, so the next batch starts on a line of
    // its own.
    if (!text.endsWith(u'\n')) text += QStringLiteral("\r\n");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(code_page::Encode(text)) < 0)
        throw MeltrixError(QStringLiteral("cannot write \"%1\": %2").arg(path, file.errorString()));
    return path;
}
