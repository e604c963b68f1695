/*
 * Turns bytes into text and back, and reads or replaces whole text files. Decode tries an encoding
 * given by a byte-order mark, then strict UTF-8, then a byte-per-character Windows-1252 mapping;
 * Encode always gives UTF-8. WriteTextFile swaps the encoded text in for the target, through
 * QSaveFile when synced or through a ".new" sibling and std::rename otherwise, and every failure
 * becomes a MeltrixError naming the path.
 */
#include "util/code_page.h"

#include "util/error.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace code_page {

namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
constexpr char16_t Windows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte yields exactly one QChar: bytes 0x80..0x9F index the table by code - 0x80 (byte 0x85
// reads entry 5), and every other byte keeps its own value as the code point.
QString DecodeWindows1252(const QByteArray& bytes) {
    QString result;
    result.reserve(bytes.size());
    for (char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        result += (code >= 0x80 && code <= 0x9F) ? QChar(Windows1252High[code - 0x80]) : QChar(code);
    }
    return result;
}

}  // namespace

QString Decode(const QByteArray& bytes) {
    if (const auto marked = QStringConverter::encodingForData(bytes)) {
        QStringDecoder decoder(*marked);
        return decoder.decode(bytes);
    }
    // Stateless keeps nothing for a later call, so a multi-byte sequence cut off at the end counts
    // as an error.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // Any error discards the whole UTF-8 result and decodes all bytes again, so one text is never
    // mixed from both.
    return utf8.hasError() ? DecodeWindows1252(bytes) : text;
}

QByteArray Encode(const QString& text) { return text.toUtf8(); }

QString ReadTextFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw MeltrixError(QStringLiteral("Cannot read \"%1\": %2").arg(path, file.errorString()));
    return Decode(file.readAll());
}

namespace {

// Set on the new file before anything is written to it.
bool ApplyAccess(QFileDevice& file, TFileAccess access) {
    // Default changes nothing and succeeds; a false return stops the write before any byte goes
    // out.
    return access == TFileAccess::Default || file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void WriteUnsynced(const QString& path, const QString& text, TFileAccess access) {
    // The target keeps its old content until the rename replaces it in one step.
    const QString next = path + QStringLiteral(".new");
    QFile file(next);
    // The chain stops at the first failing step; flush hands Qt's buffer to the kernel without
    // waiting for the disk.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && ApplyAccess(file, access) &&
                         file.write(Encode(text)) >= 0 && file.flush();
    file.close();
    if (!written || std::rename(QFile::encodeName(next).constData(), QFile::encodeName(path).constData()) != 0) {
        // After a good write only the rename can have failed, with its reason in errno, read here
        // before QFile::remove can change it.
        const QString reason = written ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
        QFile::remove(next);
        throw MeltrixError(QStringLiteral("Cannot write \"%1\": %2").arg(path, reason));
    }
}

}  // namespace

void WriteTextFile(const QString& path, const QString& text, TFileAccess access, TDurability durability) {
    if (durability == TDurability::Unsynced) {
        WriteUnsynced(path, text, access);
        return;
    }
    // Without a successful commit() QSaveFile discards its temporary file and the old file stays.
    QSaveFile file(path);
    // The new file replaces the old one: its mode is set before anything is written to it.
    const bool opened = file.open(QIODevice::WriteOnly) && ApplyAccess(file, access);
    if (!opened || file.write(Encode(text)) < 0 || !file.commit())
        throw MeltrixError(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
}

}  // namespace code_page
