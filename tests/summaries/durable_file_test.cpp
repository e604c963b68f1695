#include "summaries/durable_file.h"
#include "summaries/files.h"
#include "summaries/resumo_journal.h"

#include "full_disk_fixture.h"

#include <QFile>

#include <functional>

namespace {

QByteArray Bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Far more than the room left, so that every write stops part-way.
const QString Longer = QString(64 * 1024, u'b') + QStringLiteral("\r\n");

struct TWriteCase {
    const char* name;
    std::function<void(const QString& path)> write;
};

const TWriteCase WritesOfSummaryFiles[] = {
    {"replace", [](const QString& path) { durable_file::Replace(path, Longer.toUtf8()); }},
    {"append", [](const QString& path) { durable_file::Append(path, Longer.toUtf8()); }},
    {"batch file", [](const QString& path) { TFiles::writeTo(path, Longer); }},
    {"journal rewrite", [](const QString& path) { TResumoJournal(path).rewrite(Longer, 1); }},
    {"journal append", [](const QString& path) { TResumoJournal(path).append(Longer); }},
};

}  // namespace

using DurableFileTest = FullDiskTest;

// A disk with room for a part of the write: the write fails as a full disk, and the file is
// exactly what it was, never shorter, empty or with a piece of the new text.
TEST_F(DurableFileTest, AWriteThatDoesNotFitLeavesTheFileAsItWas) {
    const QString path = home.filePath("Resumo/0_M1_20240624.txt");
    const QByteArray before = "SN1|2024-06-24T10:00:00.000-03:00|H1|1|ACTIVE|60|1|STOP\r\n\r\n***\r\n";
    for (const TWriteCase& write : WritesOfSummaryFiles) {
        SCOPED_TRACE(write.name);
        ASSERT_TRUE(QDir().mkpath(home.filePath("Resumo")));
        WriteBytes(path, before);
        disk->fill(8 * 1024);
        try {
            write.write(path);
            ADD_FAILURE() << "the write did not fail";
        } catch (const durable_file::TDiskWriteError& error) {
            EXPECT_TRUE(error.noSpace()) << error.what();
            EXPECT_TRUE(error.message().contains(path)) << error.what();
        }
        EXPECT_EQ(Bytes(path), before);
        EXPECT_FALSE(QFile::exists(durable_file::TemporaryName(path)));
        disk->free();
    }
}
