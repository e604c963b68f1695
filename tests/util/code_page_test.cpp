/*
 * Checks code_page text I/O. Decode takes the encoding from a byte-order mark, else from valid
 * UTF-8, else reads Windows-1252. WriteTextFile writes UTF-8 without a mark and ReadTextFile reads
 * it back. A missing file or folder throws MeltrixError, and an unsynced write still replaces the
 * whole file.
 */
#include "util/code_page.h"

#include "util/error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(CodePage, DecodesByteOrderMarksUtf8AndWindows1252) {
    // The cases are ASCII, UTF-8 after EF BB BF, and UTF-16 little-endian after FF FE, given with
    // a length so its zero bytes survive. The last case is bytes invalid as UTF-8, read as
    // Windows-1252: E1 is á, 80 the euro sign and 93/94 curly quotes.
    const std::pair<QByteArray, QString> cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBFinv\xC3\xA1lido", QString::fromUtf16(u"inválido")},
        {QByteArray("\xFF\xFE"
                    "A\0B\0",
                    6),
         "AB"},
        {"inv\xE1lido \x80 \x93x\x94", QString::fromUtf16(u"inválido € “x”")},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(code_page::Decode(bytes), text);
}

TEST(CodePage, WritesUtf8WithoutMarkAndReadsItBack) {
    QTemporaryDir folder;
    const QString path = folder.filePath("x.txt");
    code_page::WriteTextFile(path, QString::fromUtf16(u"ação\r\n"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // CR LF is written as is, and no byte-order mark precedes the text.
    EXPECT_EQ(file.readAll(), QByteArray("a\xC3\xA7\xC3\xA3o\r\n"));
    EXPECT_EQ(code_page::ReadTextFile(path), QString::fromUtf16(u"ação\r\n"));
}

TEST(CodePage, MissingFileOrFolderIsAnError) {
    QTemporaryDir folder;
    EXPECT_THROW(code_page::ReadTextFile(folder.filePath("none.txt")), MeltrixError);
    // Writing into a folder that doesn't exist fails in both durability modes.
    for (const auto durability : {code_page::TDurability::Synced, code_page::TDurability::Unsynced})
        EXPECT_THROW(code_page::WriteTextFile(folder.filePath("no/such/x.txt"), "x", code_page::TFileAccess::Default,
                                              durability),
                     MeltrixError);
}

TEST(CodePage, AnUnsyncedWriteReplacesTheWholeFileAndLeavesNothingBeside) {
    QTemporaryDir folder;
    const QString path = folder.filePath("x.txt");
    code_page::WriteTextFile(path, "a much longer first text", code_page::TFileAccess::OwnerOnly,
                             code_page::TDurability::Unsynced);
    // The second, shorter text must not leave the tail of the first behind.
    code_page::WriteTextFile(path, "short", code_page::TFileAccess::OwnerOnly, code_page::TDurability::Unsynced);
    EXPECT_EQ(code_page::ReadTextFile(path), "short");
    // OwnerOnly leaves neither group nor others able to read the file.
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFileDevice::Permissions());
    // No helper or leftover file stays beside the target.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"x.txt"});
}
