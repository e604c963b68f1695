/*
 * Checks that pruning deletes only daily logs named prefix_DDMMYYYY.log whose date is more than
 * the period before today, and returns their names. Files with no date, an impossible date or
 * another extension stay, and a period of zero deletes nothing.
 */
#include "host/log_retention.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LogRetention, DeletesTheDailyFilesOlderThanThePeriodAndNothingElse) {
    QTemporaryDir folder;
    const QDate today(2026, 12, 12);
    const QStringList names = {
        "Meltrix_12122026.log",
        "SN1_12112026.log",     // today, 30 days ago
        "SOCKET_13102026.log",  // 60 days ago: kept
        "SOCKET_12102026.log",
        "SN1_01012020.log",  // 61 days and years ago
        "notes.log",
        "SN1_99999999.log",
        "SN1_12102026.txt",
    };
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(log_retention::Prune(folder.path(), today, 0).isEmpty());  // 0 keeps everything

    // 60 days before 12 December 2026 is 13 October, so that file stays and the 12 October one
    // goes. Sorting makes the comparison independent of the order Prune returns.
    QStringList deleted = log_retention::Prune(folder.path(), today, 60);
    deleted.sort();
    EXPECT_EQ(deleted, QStringList({"SN1_01012020.log", "SOCKET_12102026.log"}));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files, QDir::Name),
              QStringList({"Meltrix_12122026.log", "SN1_12102026.txt", "SN1_12112026.log", "SN1_99999999.log",
                           "SOCKET_13102026.log", "notes.log"}));
}
