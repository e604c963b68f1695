/*
 * Tests TResumoMemCache, which groups saved summaries into batches of ten and keeps them in
 * memory. Each in-memory batch is copied to a ".part" journal in the summary folder. Batches move
 * to numbered ".txt" files on persist, when memory reaches its limit, and when journals are
 * recovered at start. The sender calls get, which hands out the oldest batch from disk or memory
 * and repeats it until delete_ drops it together with its file or journal. Restarts read the files
 * of the same serial in batch-number order. Drain and Range compare whole batches.
 */
#include "summaries/resumo_mem_cache.h"

#include "summaries/files.h"
#include "summary_fixtures.h"
#include "util/error.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

struct TLogLine {
    QString message;
    bool danger;
};

// Writes raw bytes, so tests can plant damaged journals and batch files.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Builds text exactly as a batch forms it, so planted files match what the cache itself writes.
QString BatchText(const QList<int>& numbers) {
    TResumoMemCache::TLoteResumo lote;
    for (int n : numbers) lote.add(NumberedResumo(n));
    return lote.text();
}

}  // namespace

class TResumoMemCacheTest : public SummaryFolderTest {
protected:
    // Passes only the serial and a logger that records each message together with its danger flag.
    std::unique_ptr<TResumoMemCache> create(const QString& serial = "M1") {
        return std::make_unique<TResumoMemCache>(serial, [this](const QString& message, bool danger) {
            logged.append({message, danger});
        });
    }

    // Journals are the files whose names contain ".part".
    QStringList journals() const { return resumoFiles().filter(".part"); }

    // Only messages logged with the danger flag count.
    bool loggedDanger(const QString& part) const {
        for (const auto& line : logged)
            if (line.danger && line.message.contains(part)) return true;
        return false;
    }

    QList<TLogLine> logged;
};

// Each summary's lines end in CRLF, followed by an empty line and a "***" line. An empty summary
// still yields that blank line and the stars. For example, "a\r\nb" becomes
// "a\r\nb\r\n\r\n***\r\n".
TEST(TLoteResumo, BatchTextForm) {
    TResumoMemCache::TLoteResumo lote;
    lote.add(TResumo("a\r\nb"));
    lote.add(TResumo());
    lote.add(TResumo("c"));
    EXPECT_EQ(lote.text(), "a\r\nb\r\n\r\n***\r\nc\r\n\r\n***\r\n");
}

// A "***" line closes a summary, and blank lines before it are dropped. LF endings parse like
// CRLF. Text left after the last stars still becomes a summary. Text made only of blank lines
// yields none, while "***" alone yields one empty summary.
TEST(TLoteResumo, ParseClosesSummariesAtStars) {
    struct Case {
        QString text;
        QList<QStringList> summaries;
    };
    const Case cases[] = {
        {"a\r\nb\r\n\r\n***\r\nc\r\n\r\n***\r\n", {{"a", "b"}, {"c"}}},
        {"a\r\n\r\n***\r\n\r\n***\r\nc\r\n\r\n***\r\n", {{"a"}, {}, {"c"}}},
        {"a\r\n***\r\nb\r\n", {{"a"}, {"b"}}},
        {"a\n\n***\nb\n\n***\n", {{"a"}, {"b"}}},
        {"***\r\n", {{}}},
        {"\r\n\r\n", {}},
        {"", {}},
    };
    for (const auto& [text, summaries] : cases) {
        TResumoMemCache::TLoteResumo lote;
        lote.parse(text);
        QList<QStringList> parsed;
        for (const TResumo& resumo : lote.resumos()) parsed.append(resumo.lines());
        EXPECT_EQ(parsed, summaries) << text.toStdString();
    }
}

// The tenth summary fills the first batch, so the eleventh opens a second one. Both batches stay
// in memory and nothing is on disk.
TEST_F(TResumoMemCacheTest, ElevenSummariesMakeBatchesOfTenAndOne) {
    auto cache = create();
    SaveRange(*cache, 1, 11);
    EXPECT_EQ(cache->amountOfLotes(), 2);
    EXPECT_EQ(cache->amountOfLotesInMemory(), 2);
    EXPECT_EQ(cache->amountOfLotesInMemoryArray(), 10);
    EXPECT_EQ(cache->amountOfLotesInDisk(), 0u);
    EXPECT_EQ(Drain(*cache), QList<QList<int>>({Range(1, 10), {11}}));
}

// With nothing saved, get gives empty text, the cursor is invalid and delete_ throws.
TEST_F(TResumoMemCacheTest, GetHandsOutOneBatchUntilItIsDeleted) {
    auto cache = create();
    EXPECT_EQ(cache->get(), "");
    EXPECT_TRUE(cache->currLote().isInvalid());
    EXPECT_THROW(cache->delete_(), MeltrixError);

    SaveRange(*cache, 1, 3);
    // Handing out the last batch appends a new empty one, so later saves cannot change text
    // already sent.
    const QString first = cache->get();
    EXPECT_EQ(first, BatchText({1, 2, 3}));
    EXPECT_EQ(cache->amountOfLotesInMemory(), 2);  // a new empty batch takes later summaries

    cache->save(NumberedResumo(4));
    EXPECT_EQ(cache->amountOfLotesInMemoryArray(), 3);
    // get repeats the same batch, pointed to by a memory cursor at index 0, until delete_.
    EXPECT_EQ(cache->get(), first);
    const auto cursor = cache->currLote();
    EXPECT_TRUE(cursor.onMemory);
    EXPECT_EQ(cursor.idx, 0);

    cache->delete_();
    EXPECT_EQ(cache->amountOfLotesInMemory(), 1);
    // The one journal left belongs to the batch holding summary 4.
    EXPECT_EQ(journals().size(), 1);  // the deleted batch's journal went with it
    EXPECT_EQ(NumbersIn(cache->get()), QList<int>{4});
}

TEST_F(TResumoMemCacheTest, DeleteWithoutGetRaisesTheSystemsMessage) {
    auto cache = create();
    SaveRange(*cache, 1, 1);
    try {
        cache->delete_();
        FAIL() << "delete_ without get must raise";
    } catch (const MeltrixError& error) {
        // The exact message is checked, and the batch is not dropped.
        EXPECT_EQ(error.message(), "[TResumoMemCache::delete()] You cannot delete an lote without getting it first!");
    }
    EXPECT_EQ(cache->amountOfLotes(), 1);
}

// Files of M1 are queued by batch number, so 3 comes before 12. The M10 file is left alone because
// its serial differs.
TEST_F(TResumoMemCacheTest, RestartSendsFilesByNumberAndContinuesTheNumbering) {
    TPaths::resumo();
    WriteFile(resumoPath("12_M1_20240102.txt"), BatchText({12}).toUtf8());
    WriteFile(resumoPath("3_M1_20240101.txt"), BatchText({3}).toUtf8());
    WriteFile(resumoPath("5_M10_20240101.txt"), BatchText({5}).toUtf8());

    auto cache = create();
    EXPECT_EQ(cache->amountOfLotesInDisk(), 2u);
    EXPECT_EQ(NumbersIn(cache->get()), QList<int>{3});
    EXPECT_FALSE(cache->currLote().onMemory);
    cache->save(NumberedResumo(20));
    EXPECT_EQ(Drain(*cache), QList<QList<int>>({{3}, {12}, {20}}));

    // Numbering continues past the highest batch number seen: after 12, the persisted batch
    // becomes file 13.
    cache->save(NumberedResumo(21));
    cache->persist();
    EXPECT_EQ(resumoFiles(), QStringList({"13_M1_20240624.txt", "5_M10_20240101.txt"}));
    EXPECT_EQ(NumbersIn(TFiles::readFrom(resumoPath("13_M1_20240624.txt"))), QList<int>{21});
}

// queryLast reads the newest summary of the last batch. After get appends an empty batch there is
// none. After a restart it comes from the newest file.
TEST_F(TResumoMemCacheTest, QueryLastGivesTheNewestSummary) {
    auto cache = create();
    EXPECT_FALSE(cache->queryLast());

    SaveRange(*cache, 1, 2);
    ASSERT_TRUE(cache->queryLast());
    EXPECT_EQ(cache->queryLast()->text(), NumberedResumo(2).text());

    cache->get();  // appends an empty batch
    EXPECT_FALSE(cache->queryLast());

    cache->persist();
    cache.reset();
    auto restarted = create();
    ASSERT_TRUE(restarted->queryLast());
    EXPECT_EQ(restarted->queryLast()->text(), NumberedResumo(2).text());
}

// 4990 summaries fill 499 batches. The 4991st save moves all full batches to files 0 to 498 and
// keeps one batch, with one journal, in memory. The handed-out batch is now file 0, and the cursor
// moves to it on disk, so delete_ removes that file.
TEST_F(TResumoMemCacheTest, The4991stSummaryMovesMemoryToFilesAndTheCursorFollows) {
    auto cache = create();
    SaveRange(*cache, 1, 4990);
    EXPECT_EQ(cache->amountOfLotesInMemory(), 499);
    EXPECT_EQ(cache->amountOfLotesInDisk(), 0u);

    const QString handedOut = cache->get();  // the first batch, not the last: no batch appended
    EXPECT_EQ(NumbersIn(handedOut), Range(1, 10));

    cache->save(NumberedResumo(4991));
    EXPECT_EQ(cache->amountOfLotesInMemory(), 1);
    EXPECT_EQ(cache->amountOfLotesInMemoryArray(), 1);
    EXPECT_EQ(cache->amountOfLotesInDisk(), 499u);
    EXPECT_EQ(journals().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(resumoPath("498_M1_20240624.txt")));

    const auto cursor = cache->currLote();
    EXPECT_FALSE(cursor.onMemory);
    EXPECT_EQ(cursor.idx, 0);
    EXPECT_EQ(cache->get(), handedOut);
    cache->delete_();
    EXPECT_FALSE(QFileInfo::exists(resumoPath("0_M1_20240624.txt")));
    EXPECT_EQ(NumbersIn(cache->get()), Range(11, 20));
}

// A folder under the sixth file's name makes writing batch 5 fail after files 0 to 4. Save throws,
// but summary 4991 is kept: once the block is gone, persist brings everything out in order.
TEST_F(TResumoMemCacheTest, ASummaryIsKeptWhenFullMemoryCannotBeWritten) {
    auto cache = create();
    SaveRange(*cache, 1, 4990);
    ASSERT_TRUE(QDir().mkpath(resumoPath("5_M1_20240624.txt")));  // blocks the sixth file

    EXPECT_THROW(cache->save(NumberedResumo(4991)), MeltrixError);
    EXPECT_EQ(cache->amountOfLotesInDisk(), 5u);
    EXPECT_EQ(cache->amountOfLotesInMemory(), 495);

    ASSERT_TRUE(QDir().rmdir(resumoPath("5_M1_20240624.txt")));
    cache->persist();
    QList<int> delivered;
    for (const auto& batch : Drain(*cache)) delivered += batch;
    EXPECT_EQ(delivered, Range(1, 4991));
}

// persist writes the handed-out batch as file 0 and the batch holding 4 as file 1. The cursor
// keeps the same content but now points to file 0, which delete_ then removes.
TEST_F(TResumoMemCacheTest, PersistTakesTheCursorToTheHandedOutBatchsFile) {
    auto cache = create();
    SaveRange(*cache, 1, 3);
    const QString handedOut = cache->get();
    cache->save(NumberedResumo(4));
    cache->persist();

    EXPECT_EQ(resumoFiles(), QStringList({"0_M1_20240624.txt", "1_M1_20240624.txt"}));
    EXPECT_EQ(cache->amountOfLotesInMemory(), 0);
    const auto cursor = cache->currLote();
    EXPECT_FALSE(cursor.onMemory);
    EXPECT_EQ(cursor.idx, 0);
    EXPECT_EQ(cursor.content, handedOut);

    cache->delete_();
    EXPECT_EQ(resumoFiles(), QStringList{"1_M1_20240624.txt"});
    EXPECT_EQ(Drain(*cache), QList<QList<int>>({{4}}));
}

// 25 summaries make three batches. get takes the first, which is not the last, so no batch is
// appended. Blocking file 1 stops persist after file 0. The handed-out batch then exists only on
// disk and the other two only in memory, so nothing is duplicated. A retry writes the rest and
// removes their journals.
TEST_F(TResumoMemCacheTest, APartialWriteFailureKeepsEveryBatchExactlyOnce) {
    auto cache = create();
    SaveRange(*cache, 1, 25);
    const QString handedOut = cache->get();
    ASSERT_TRUE(QDir().mkpath(resumoPath("1_M1_20240624.txt")));  // blocks the second file

    EXPECT_THROW(cache->persist(), MeltrixError);
    EXPECT_EQ(cache->amountOfLotesInDisk(), 1u);
    EXPECT_EQ(cache->amountOfLotesInMemory(), 2);
    EXPECT_FALSE(cache->currLote().onMemory);
    EXPECT_EQ(cache->get(), handedOut);

    ASSERT_TRUE(QDir().rmdir(resumoPath("1_M1_20240624.txt")));
    cache->persist();
    EXPECT_EQ(cache->amountOfLotesInMemory(), 0);
    EXPECT_EQ(journals(), QStringList());
    EXPECT_EQ(Drain(*cache), QList<QList<int>>({Range(1, 10), Range(11, 20), Range(21, 25)}));
}

// File 7 is pending from before, and a journal of serial M10 must stay untouched. Three M1
// journals plus that one make four.
TEST_F(TResumoMemCacheTest, ACacheEndedWithoutPersistLosesNothing) {
    TPaths::resumo();
    WriteFile(resumoPath("7_M1_20240101.txt"), BatchText({100}).toUtf8());
    WriteFile(resumoPath("0_M10.part"), BatchText({200}).toUtf8());  // another machine's
    {
        auto crashed = create();
        SaveRange(*crashed, 1, 25);
        EXPECT_EQ(NumbersIn(crashed->get()), QList<int>{100});  // sent, never acknowledged
        EXPECT_EQ(journals().size(), 4);
    }
    // Recovery turns M1's three journals into files numbered after 7, that is 8 to 10. It leaves
    // the M10 journal and queues four files, the old one first.
    auto restarted = create();
    EXPECT_EQ(journals(), QStringList{"0_M10.part"});
    EXPECT_EQ(restarted->amountOfLotesInDisk(), 4u);
    EXPECT_EQ(Drain(*restarted), QList<QList<int>>({{100}, Range(1, 10), Range(11, 20), Range(21, 25)}));
    EXPECT_TRUE(logged.last().message.contains("recovered into 10_M1_20240624.txt"));

    // A journal made after recovery must not reuse a recovered number. Ending without persist, the
    // restart delivers only 26 because Drain removed the rest.
    restarted->save(NumberedResumo(26));  // new journals do not collide with recovered ones
    restarted.reset();
    EXPECT_EQ(Drain(*create()), QList<QList<int>>({{26}}));
}

// SIGKILL runs no destructor or flush. The parent can find all 25 summaries only if each save had
// already reached its journal.
TEST_F(TResumoMemCacheTest, AKilledProcessLosesNothing) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto cache = create();
        SaveRange(*cache, 1, 25);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(Drain(*create()), QList<QList<int>>({Range(1, 10), Range(11, 20), Range(21, 25)}));
}

// A journal cut inside a summary keeps its whole summaries and drops the unfinished tail, even
// when the cut falls among the closing stars. A journal with no whole summary, or an empty one,
// yields nothing. The journal is removed in every case.
TEST_F(TResumoMemCacheTest, ARecoveredJournalDropsASummaryCutShort) {
    TPaths::resumo();
    const QByteArray complete = BatchText({1, 2}).toUtf8();
    struct Case {
        QByteArray journal;
        QList<QList<int>> batches;
    };
    const Case cases[] = {
        {complete + "M1|2024-06-24T10:00:03.000-03:00|H1|T4", {{1, 2}}},
        {complete + "M1|2024-06-24T10:00:03.000-03:00|H1|T45|3|0|1|2\r\n\r\n**", {{1, 2}}},
        {"M1|2024-06-24T10:00:01.000-03:00|H1", {}},
        {"", {}},
    };
    for (const auto& [journal, batches] : cases) {
        WriteFile(resumoPath("4_M1.part"), journal);
        EXPECT_EQ(Drain(*create()), batches) << journal.toStdString();
        EXPECT_EQ(journals(), QStringList());
    }
}

// At start, the empty file and the blank-only file get a ".bad" suffix and a danger log. File 2 is
// turned into a folder after start, so reading it fails at get time; it is moved aside too, and
// get goes on to batch 4.
TEST_F(TResumoMemCacheTest, AnEmptyOrUnreadableBatchFileIsMovedAside) {
    TPaths::resumo();
    WriteFile(resumoPath("1_M1_20240101.txt"), "");
    WriteFile(resumoPath("2_M1_20240101.txt"), "x");
    WriteFile(resumoPath("3_M1_20240101.txt"), "\r\n \r\n");
    WriteFile(resumoPath("4_M1_20240101.txt"), BatchText({4}).toUtf8());
    auto cache = create();
    ASSERT_TRUE(QFile::remove(resumoPath("2_M1_20240101.txt")));
    ASSERT_TRUE(QDir().mkpath(resumoPath("2_M1_20240101.txt")));  // cannot be read as a file

    EXPECT_EQ(NumbersIn(cache->get()), QList<int>{4});
    EXPECT_EQ(cache->amountOfLotesInDisk(), 1u);
    EXPECT_EQ(resumoFiles(), QStringList({"1_M1_20240101.txt.bad", "3_M1_20240101.txt.bad", "4_M1_20240101.txt"}));
    EXPECT_TRUE(QFileInfo(resumoPath("2_M1_20240101.txt.bad")).isDir());
    EXPECT_TRUE(loggedDanger("moved aside (empty): " + resumoPath("1_M1_20240101.txt.bad")));
    EXPECT_TRUE(loggedDanger(resumoPath("2_M1_20240101.txt.bad")));
}

// A queued file that disappears is dropped from the queue with a danger log, and get then finds
// nothing.
TEST_F(TResumoMemCacheTest, AFileGoneFromTheFolderLeavesTheQueue) {
    TPaths::resumo();
    WriteFile(resumoPath("1_M1_20240101.txt"), BatchText({1}).toUtf8());
    auto cache = create();
    ASSERT_TRUE(QFile::remove(resumoPath("1_M1_20240101.txt")));
    EXPECT_EQ(cache->get(), "");
    EXPECT_EQ(cache->amountOfLotes(), 0);
    EXPECT_TRUE(loggedDanger("gone"));
}

// A name without a batch number is logged and left in place. Numbering goes on from 4, so the next
// file is 5.
TEST_F(TResumoMemCacheTest, AFileWithoutBatchNumberIsIgnored) {
    TPaths::resumo();
    WriteFile(resumoPath("abc_M1_20240101.txt"), BatchText({1}).toUtf8());
    WriteFile(resumoPath("4_M1_20240101.txt"), BatchText({4}).toUtf8());
    auto cache = create();
    EXPECT_EQ(cache->amountOfLotesInDisk(), 1u);
    EXPECT_TRUE(loggedDanger("File without a batch number ignored: abc_M1_20240101.txt"));
    cache->save(NumberedResumo(5));
    cache->persist();
    EXPECT_TRUE(QFileInfo::exists(resumoPath("5_M1_20240624.txt")));
    EXPECT_TRUE(QFileInfo::exists(resumoPath("abc_M1_20240101.txt")));
}

// Two producers save while the sender hands out and acknowledges batches: every summary is
// delivered exactly once, each producer's in its own order.
TEST_F(TResumoMemCacheTest, ConcurrentSavesAndSendsDeliverEverySummaryOnce) {
    // The main thread acts as sender while two threads save. An empty get only means nothing is
    // queued yet, so it retries until all 300 arrive or 10 seconds pass.
    auto cache = create();
    constexpr int perProducer = 150;
    auto produce = [&](int base) {
        for (int i = 1; i <= perProducer; ++i) cache->save(NumberedResumo(base + i));
    };
    std::thread first(produce, 1000);
    std::thread second(produce, 2000);

    QList<int> delivered;
    const QDeadlineTimer deadline(10000);
    while (delivered.size() < 2 * perProducer && !deadline.hasExpired()) {
        const QString text = cache->get();
        if (text.isEmpty()) continue;
        delivered += NumbersIn(text);
        cache->delete_();
    }
    first.join();
    second.join();

    QList<int> fromFirst, fromSecond;
    // Numbers below 2000 came from the first producer, which saves 1001 to 1150.
    for (int n : delivered) (n < 2000 ? fromFirst : fromSecond).append(n);
    EXPECT_EQ(fromFirst, Range(1001, 1000 + perProducer));
    EXPECT_EQ(fromSecond, Range(2001, 2000 + perProducer));
}

// Batch files come from the disk as they are: a damaged newest file is still offered to the
// cloud unchanged, and the newest summary that can be read is the one used for seeding.
TEST_F(TResumoMemCacheTest, ADamagedNewestBatchFileIsOfferedAsItIsAndSeedingUsesTheNewestReadableSummary) {
    // In each case, queryLast falls back to the newest summary that parses, either summary 2 from
    // the older file or a readable summary in the damaged file. Meanwhile get hands out the
    // damaged file's text unchanged once the older batch is deleted.
    const QString valid2 = NumberedResumo(2).text();
    struct Case {
        const char* name;
        QByteArray newest;
        QString expectedLast;
    };
    const Case cases[] = {
        {"fewer fields", "M1|2024-06-24T10:00:09.000-03:00|H1|T45|9\r\n\r\n***\r\n", valid2},
        {"more fields", (NumberedResumo(9).text() + "|extra\r\n\r\n***\r\n").toUtf8(), valid2},
        {"a bad time stamp", "M1|yesterday|H1|T45|9|0|1|8\r\n\r\n***\r\n", valid2},
        {"binary junk", QByteArray("\x00\xff\xfe\x01***\x02|||", 11), valid2},
        {"readable, then damaged", (BatchText({7}) + "M1|x\r\n\r\n***\r\n").toUtf8(), NumberedResumo(7).text()},
        {"no final stars", (NumberedResumo(8).text() + "\r\n").toUtf8(), NumberedResumo(8).text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied and recreated, so each case starts from only the two planted
        // files.
        for (const QString& name : resumoFiles()) QFile::remove(resumoPath(name));
        TPaths::resumo();
        WriteFile(resumoPath("1_M1_20240101.txt"), BatchText({1, 2}).toUtf8());
        WriteFile(resumoPath("2_M1_20240101.txt"), c.newest);
        logged.clear();
        auto cache = create();
        const std::optional<TResumo> last = cache->queryLast();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->text(), c.expectedLast);

        EXPECT_EQ(cache->get(), BatchText({1, 2}));
        cache->delete_();
        EXPECT_EQ(cache->get(), TFiles::readFrom(resumoPath("2_M1_20240101.txt")));
        EXPECT_FALSE(cache->get().isEmpty());
    }
}
