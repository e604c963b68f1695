#include "summaries/resumo_mem_cache.h"

#include "summaries/durable_file.h"
#include "summaries/files.h"
#include "summaries/paths.h"
#include "util/error.h"
#include "util/text.h"
#include "util/text_lines.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace {

const QString SummaryClose = QStringLiteral("***");
const QString CRLF = QStringLiteral("\r\n");

const QString OriginCreate = QStringLiteral("[TResumoMemCache::create()] ");
const QString OriginSave = QStringLiteral("[TResumoMemCache::save()] ");
const QString OriginGet = QStringLiteral("[TResumoMemCache::get()] ");
const QString OriginDelete = QStringLiteral("[TResumoMemCache::delete()] ");
const QString OriginPersist = QStringLiteral("[TResumoMemCache::persist()] ");
const QString OriginQueryLast = QStringLiteral("[TResumoMemCache::queryLast()] ");

using TNumberedFile = QPair<quint32, QString>;

void SortByNumber(QList<TNumberedFile>& files) {
    std::stable_sort(files.begin(), files.end(),
                     [](const TNumberedFile& l, const TNumberedFile& r) { return l.first < r.first; });
}

void ToStandardError(const QString& text) { std::fprintf(stderr, "%s\n", qUtf8Printable(text)); }

std::optional<TResumo> NewestReadable(const TResumoMemCache::TLoteResumo& lote) {
    const QList<TResumo>& resumos = lote.resumos();
    for (auto resumo = resumos.crbegin(); resumo != resumos.crend(); ++resumo)
        if (resumo->isReadable()) return *resumo;
    return std::nullopt;
}

}  // namespace

// ---- batches

void TResumoMemCache::TLoteResumo::parse(const QString& lote) {
    TResumo current;
    for (const QString& line : text_lines::Split(lote)) {
        if (line.isEmpty()) continue;
        if (line == SummaryClose) {
            FResumos.append(std::exchange(current, TResumo()));
            continue;
        }
        current.add(line);
    }
    if (!current.isEmpty()) FResumos.append(std::move(current));
}

QString TResumoMemCache::TLoteResumo::text() const {
    QString text;
    for (const TResumo& resumo : FResumos) text += textOf(resumo);
    return text;
}

QString TResumoMemCache::TLoteResumo::textOf(const TResumo& resumo) {
    const QString lines = resumo.text();
    return lines.isEmpty() ? QString() : lines + CRLF + SummaryClose + CRLF;
}

// ---- lock and log

template <typename Fn>
auto TResumoMemCache::underLock(Fn&& fn) const {
    // Declared before the guard, so the log lines go out after the lock is released.
    struct Flush {
        const TResumoMemCache& cache;
        ~Flush() { cache.flushLog(); }
    } flush{*this};
    std::lock_guard guard(lock);
    return fn();
}

void TResumoMemCache::log(const QString& message, bool danger) const { pendingLog.append({message, danger}); }

void TResumoMemCache::alarmOperator(const QString& text) const {
    pendingAlarms.append(QStringLiteral("[TResumoMemCache] %1: %2").arg(serial, text));
}

void TResumoMemCache::flushLog() const noexcept {
    QList<QPair<QString, bool>> lines;
    QStringList alarms;
    {
        std::lock_guard guard(lock);
        lines.swap(pendingLog);
        alarms.swap(pendingAlarms);
    }
    try {
        for (const QString& alarm : alarms) FAlarm ? FAlarm(alarm) : ToStandardError(alarm);
    } catch (...) {
        // A failing alarm must not break the cache nor the caller's step.
    }
    if (!logProc) return;
    for (const auto& [message, danger] : lines) {
        try {
            logProc(message, danger);
        } catch (...) {
            // A failing log sink must not break the cache nor the caller's step.
        }
    }
}

// ---- creation

TResumoMemCache::TResumoMemCache(QString serial_, TProcRegLog3 logProc_, std::shared_ptr<TSummaryReserve> reserve,
                                 TOperatorAlarm alarm)
    : serial(std::move(serial_)),
      logProc(std::move(logProc_)),
      FReserve(std::move(reserve)),
      FAlarm(std::move(alarm)),
      resumoFolder(TPaths::resumo()) {
    underLock([this] {
        removeTemporaries();
        loadDiskIndex();
        recoverJournals();
        restoreReserve(OriginCreate);
    });
}

// A write cut short by the end of the process leaves its temporary file behind.
void TResumoMemCache::removeTemporaries() {
    const QDir folder(resumoFolder);
    for (const QString& name : folder.entryList({QStringLiteral("*.tmp")}, QDir::Files)) {
        const QString written = name.chopped(durable_file::TemporaryName(QString()).size());
        if (!TFiles::isResumoOf(written, serial) && !TResumoJournal::seqOf(written, serial)) continue;
        if (!QFile::remove(folder.filePath(name)))
            log(OriginCreate + QStringLiteral("Cannot delete the unfinished file ") + name, true);
    }
}

void TResumoMemCache::loadDiskIndex() {
    const QDir folder(resumoFolder);
    QList<TNumberedFile> files;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
        if (!TFiles::isResumoOf(name, serial)) continue;
        if (const auto number = TFiles::resumoOrderID(name))
            files.append({*number, folder.filePath(name)});
        else
            log(OriginCreate + QStringLiteral("File without a batch number ignored: ") + name, true);
    }
    SortByNumber(files);
    for (const auto& file : files) secondaryMem.append(file.second);
    if (!files.isEmpty()) orderID = files.last().first + 1;
}

// Journals are the newest batches of the ended process: they become files numbered after
// the batch files already queued, the oldest journal first.
void TResumoMemCache::recoverJournals() {
    const QDir folder(resumoFolder);
    QList<TNumberedFile> journals;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (const auto seq = TResumoJournal::seqOf(name, serial)) journals.append({*seq, name});
    SortByNumber(journals);
    for (const auto& [seq, name] : journals) {
        journalSeq = std::max(journalSeq, seq + 1);
        recoverJournal(folder.filePath(name));
    }
    if (!journals.isEmpty()) syncFolder(OriginCreate);
}

// A journal that ends with a whole summary becomes the batch file itself, which takes no room;
// one whose last summary was cut short gives its whole summaries to a new file.
void TResumoMemCache::recoverJournal(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    try {
        const QString journalText = TFiles::readFrom(path);
        const QString text = TResumoJournal::completeText(journalText);
        if (text.isEmpty()) {
            log(OriginCreate + QStringLiteral("Journal without a complete summary removed: ") + name, false);
            removeJournal(TResumoJournal(path), OriginCreate);
            return;
        }
        TLoteResumo lote;
        lote.parse(text);
        QString file = nextBatchPath();
        if (text == journalText) {
            withReserve(OriginCreate, file, 0, [&] { TResumoJournal(path).becomeBatchFile(file); });
            queueBatchFile(file);
        } else {
            file = writeBatchFile(text, OriginCreate);
            removeJournal(TResumoJournal(path), OriginCreate);
        }
        log(OriginCreate + QStringLiteral("%1 summaries of the journal %2 recovered into %3")
                               .arg(lote.count())
                               .arg(name, QFileInfo(file).fileName()),
            false);
    } catch (const MeltrixError& error) {
        log(OriginCreate + QStringLiteral("Journal %1 not recovered: %2").arg(name, error.message()), true);
    }
}

// ---- batch files

QString TResumoMemCache::nextBatchPath() const {
    return TPaths::combine(resumoFolder, TFiles::resumo(serial, orderID));
}

void TResumoMemCache::queueBatchFile(const QString& path) {
    ++orderID;
    secondaryMem.append(path);
}

QString TResumoMemCache::writeBatchFile(const QString& text, const QString& origin) {
    const QString path = nextBatchPath();
    withReserve(origin, path, text.size(), [&] { TFiles::writeTo(path, text); });
    queueBatchFile(path);
    return path;
}

// A journal that holds its whole batch becomes the batch file: nothing is written again, and
// on a full disk the batch still reaches its file.
void TResumoMemCache::moveToBatchFile(TMemoryLote& memoryLote, const QString& text) {
    if (!memoryLote.journal.needsRewrite() && memoryLote.journal.summaries() == memoryLote.summariesWithText) {
        const QString path = nextBatchPath();
        try {
            withReserve(OriginPersist, path, 0, [&] { memoryLote.journal.becomeBatchFile(path); });
            queueBatchFile(path);
            return;
        } catch (const MeltrixError& error) {
            log(OriginPersist + error.message(), true);
        }
    }
    writeBatchFile(text, OriginPersist);
    removeJournal(memoryLote.journal, OriginPersist);
}

// Batches leave memory one at a time, each right after its file is written, so a failure
// part-way leaves every batch exactly once: in the file queue or still in memory (and in its
// journal, which the next creation recovers after the files, in order). A handed-out batch
// takes the cursor along to its file, so that delete removes that very batch.
void TResumoMemCache::writeMemoryToFiles() {
    const bool anyFile = std::any_of(primaryMem.cbegin(), primaryMem.cend(),
                                     [](const TMemoryLote& memoryLote) { return !memoryLote.lote.isEmpty(); });
    while (!primaryMem.empty()) {
        TMemoryLote& first = primaryMem.front();
        const QString text = first.lote.text();
        if (text.isEmpty()) {
            removeJournal(first.journal, OriginPersist);
        } else {
            moveToBatchFile(first, text);
            if (!_currLote.isInvalid() && _currLote.onMemory)
                _currLote.set_(false, static_cast<int>(secondaryMem.size() - 1), _currLote.content);
        }
        primaryMem.pop_front();
    }
    if (anyFile) syncFolder(OriginPersist);
}

// The names of new batch files reach the disk with their contents.
void TResumoMemCache::syncFolder(const QString& origin) {
    try {
        durable_file::SyncFolder(resumoFolder);
    } catch (const MeltrixError& error) {
        log(origin + error.message(), true);
    }
}

// Room given back by the reserve is logged, and told to the operator: the disk is full.
template <typename Write>
void TResumoMemCache::withReserve(const QString& origin, const QString& path, qsizetype bytes, Write&& write) {
    for (;;) {
        try {
            write();
            return;
        } catch (const durable_file::TDiskWriteError& error) {
            if (!error.noSpace() || !FReserve) throw;
            const qint64 given = FReserve->release(bytes);
            if (given == 0) throw;
            const QString text = QStringLiteral(
                                     "Disk full: %1 KiB of the space kept for summaries given back to "
                                     "write %2 (%3 KiB left)")
                                     .arg(given / 1024)
                                     .arg(QFileInfo(path).fileName())
                                     .arg(FReserve->held() / 1024);
            log(origin + text, true);
            alarmOperator(text);
        }
    }
}

void TResumoMemCache::removeJournal(const TResumoJournal& journal, const QString& origin) {
    if (!journal.remove())
        log(origin + QStringLiteral("Cannot delete the journal %1; its summaries will be sent again "
                                    "after a restart")
                         .arg(journal.path()),
            true);
}

// ---- memory batches

void TResumoMemCache::openLote() {
    const QString path = TPaths::combine(resumoFolder, TResumoJournal::fileName(serial, journalSeq++));
    primaryMem.push_back({TLoteResumo(), TResumoJournal(path)});
}

bool TResumoMemCache::keep(TResumo resumo) {
    TMemoryLote& last = primaryMem.back();
    const QString piece = TLoteResumo::textOf(resumo);
    last.lote.add(std::move(resumo));
    if (piece.isEmpty()) return true;
    ++last.summariesWithText;
    const bool written = writeJournal(last, piece);
    if (last.lote.count() == resumosPerLote) closeLote(last, OriginSave);
    return written;
}

// A journal that missed a summary is rewritten whole before it takes the next one, so that it
// always holds the first summaries of its batch.
bool TResumoMemCache::writeJournal(TMemoryLote& memoryLote, const QString& piece) {
    TResumoJournal& journal = memoryLote.journal;
    try {
        if (journal.needsRewrite()) {
            const QString text = memoryLote.lote.text();
            withReserve(OriginSave, journal.path(), text.size(),
                        [&] { journal.rewrite(text, memoryLote.summariesWithText); });
        } else {
            withReserve(OriginSave, journal.path(), piece.size(), [&] { journal.append(piece); });
        }
        return true;
    } catch (const MeltrixError& error) {
        FDiskFailure = error.message();
        return false;
    }
}

// Once a write succeeds again, the journals that missed summaries are rewritten, the oldest
// first, until one fails.
void TResumoMemCache::catchUp() {
    for (TMemoryLote& memoryLote : primaryMem) {
        if (!memoryLote.journal.needsRewrite()) continue;
        const QString text = memoryLote.lote.text();
        try {
            withReserve(OriginSave, memoryLote.journal.path(), text.size(),
                        [&] { memoryLote.journal.rewrite(text, memoryLote.summariesWithText); });
        } catch (const MeltrixError& error) {
            FDiskFailure = error.message();
            return;
        }
    }
}

qsizetype TResumoMemCache::unwrittenCount() const {
    qsizetype count = 0;
    for (const TMemoryLote& memoryLote : primaryMem)
        if (memoryLote.journal.needsRewrite()) count += memoryLote.summariesWithText - memoryLote.journal.summaries();
    return count;
}

// Says once when summaries stop reaching the disk, and when they all are on it again.
void TResumoMemCache::followDiskState(const QString& origin) {
    if (FDiskFailure.isEmpty()) return;
    const qsizetype count = unwrittenCount();
    if (count == 0) {
        if (FDiskFailureTold) log(origin + QStringLiteral("Every summary is on disk again"), false);
        FDiskFailure.clear();
        FDiskFailureTold = false;
        return;
    }
    if (FDiskFailureTold) return;
    FDiskFailureTold = true;
    const QString text = QStringLiteral(
                             "summaries cannot be written to disk (%1); %2 kept in memory only until "
                             "they are written or acknowledged")
                             .arg(FDiskFailure)
                             .arg(count);
    log(origin + text, true);
    alarmOperator(text);
}

// Room that came back goes to the reserve first once every summary is on disk.
void TResumoMemCache::restoreReserve(const QString& origin) {
    if (!FReserve || !FDiskFailure.isEmpty() || FReserve->held() == FReserve->size()) return;
    try {
        if (const QString change = FReserve->restore(); !change.isEmpty()) log(origin + change, false);
    } catch (const MeltrixError& error) {
        log(origin + error.message(), true);
    }
}

// A batch that takes no more summaries is forced to the disk.
void TResumoMemCache::closeLote(TMemoryLote& memoryLote, const QString& origin) {
    try {
        memoryLote.journal.sync();
    } catch (const MeltrixError& error) {
        log(origin + error.message(), true);
    }
}

// ---- operations

void TResumoMemCache::save(TResumo resumo) {
    underLock([&] {
        const bool needsNewLote = primaryMem.empty() || primaryMem.back().lote.count() == resumosPerLote;
        std::exception_ptr writeFailure;
        if (needsNewLote && primaryMem.size() + 1 >= maxLotesInMemory) {
            try {
                writeMemoryToFiles();
            } catch (const MeltrixError&) {
                writeFailure = std::current_exception();
            }
        }
        if (needsNewLote) openLote();
        if (keep(std::move(resumo)) && !FDiskFailure.isEmpty()) catchUp();
        followDiskState(OriginSave);
        if (writeFailure) std::rethrow_exception(writeFailure);
    });
}

QString TResumoMemCache::get() {
    return underLock([this]() -> QString {
        if (!_currLote.isInvalid()) return _currLote.content;
        if (auto text = nextBatchFile()) return *text;
        if (primaryMem.empty()) {
            _currLote.reset();
            return {};
        }
        TMemoryLote& first = primaryMem.front();
        if (first.lote.isEmpty()) return {};
        const QString text = first.lote.text();
        if (text.isEmpty()) {
            _currLote.reset();
            return text;
        }
        _currLote.set_(true, 0, text);
        if (primaryMem.size() == 1) {
            // Later summaries go to another batch than the one handed out.
            closeLote(first, OriginGet);
            openLote();
        }
        return text;
    });
}

// An empty or unreadable file would be offered forever: it leaves the queue and the next one
// is offered.
std::optional<QString> TResumoMemCache::nextBatchFile() {
    while (!secondaryMem.isEmpty()) {
        const QString path = secondaryMem.first();
        QString text;
        QString problem = QStringLiteral("empty");
        try {
            text = TFiles::readFrom(path);
        } catch (const MeltrixError& error) {
            problem = error.message();
        }
        if (!text::Trim(text).isEmpty()) {
            _currLote.set_(false, 0, text);
            return text;
        }
        secondaryMem.removeFirst();
        setAside(path, problem);
    }
    return std::nullopt;
}

void TResumoMemCache::setAside(const QString& path, const QString& problem) {
    if (!QFileInfo::exists(path)) {
        log(OriginGet + QStringLiteral("Batch file gone, left out of the queue: ") + path, true);
        return;
    }
    const QString aside = path + QStringLiteral(".bad");
    QFile::remove(aside);
    if (QFile::rename(path, aside))
        log(OriginGet + QStringLiteral("Batch file moved aside (%1): %2").arg(problem, aside), true);
    else
        log(OriginGet + QStringLiteral("Batch file left out of the queue (%1), it could not be "
                                       "renamed: %2")
                            .arg(problem, path),
            true);
}

void TResumoMemCache::delete_() {
    underLock([this] {
        if (_currLote.isInvalid())
            throw MeltrixError(OriginDelete + QStringLiteral("You cannot delete an lote without getting it first!"));
        if (_currLote.onMemory) {
            const auto handedOut = primaryMem.begin() + _currLote.idx;
            removeJournal(handedOut->journal, OriginDelete);
            primaryMem.erase(handedOut);
        } else {
            const QString path = secondaryMem.takeAt(_currLote.idx);
            if (!QFile::remove(path) && QFileInfo::exists(path))
                log(OriginDelete + QStringLiteral("Cannot delete the batch file ") + path, true);
        }
        _currLote.reset();
        // The batch's room is free again.
        if (!FDiskFailure.isEmpty()) catchUp();
        followDiskState(OriginDelete);
        restoreReserve(OriginDelete);
    });
}

// The last memory batch answers alone, even when it is a new, empty one. Without memory
// batches the files answer, and a damaged newest file must not take the seeding with it: the
// newest summary that can be read is the answer.
std::optional<TResumo> TResumoMemCache::queryLast() const {
    return underLock([this]() -> std::optional<TResumo> {
        if (!primaryMem.empty()) return NewestReadable(primaryMem.back().lote);
        for (auto file = secondaryMem.crbegin(); file != secondaryMem.crend(); ++file) {
            try {
                TLoteResumo lote;
                lote.parse(TFiles::readFrom(*file));
                if (auto newest = NewestReadable(lote)) return newest;
                log(OriginQueryLast + QStringLiteral("No readable summary in ") + *file, true);
            } catch (const MeltrixError& error) {
                log(OriginQueryLast + error.message(), true);
            }
        }
        return std::nullopt;
    });
}

void TResumoMemCache::persist() {
    underLock([this] {
        try {
            writeMemoryToFiles();
            followDiskState(OriginPersist);
        } catch (const MeltrixError& error) {
            if (const qsizetype lost = unwrittenCount(); lost > 0) {
                const QString text = QStringLiteral(
                                         "%1 summaries could not be written to disk and are lost when the "
                                         "service ends: %2")
                                         .arg(lost)
                                         .arg(error.message());
                log(OriginPersist + text, true);
                alarmOperator(text);
            }
            throw;
        }
    });
}

TResumoMemCache::TUnwritten TResumoMemCache::unwritten() const {
    return underLock([this] { return TUnwritten{unwrittenCount(), FDiskFailure}; });
}

// ---- counters

quint16 TResumoMemCache::amountOfLotes() const {
    return underLock([this] { return static_cast<quint16>(primaryMem.size() + secondaryMem.size()); });
}

quint16 TResumoMemCache::amountOfLotesInMemory() const {
    return underLock([this] { return static_cast<quint16>(primaryMem.size()); });
}

quint16 TResumoMemCache::amountOfLotesInMemoryArray() const {
    return underLock([this] { return static_cast<quint16>(primaryMem.empty() ? 0 : primaryMem.front().lote.count()); });
}

quint32 TResumoMemCache::amountOfLotesInDisk() const {
    return underLock([this] { return static_cast<quint32>(secondaryMem.size()); });
}

TResumoMemCache::RLoteCursor TResumoMemCache::currLote() const {
    return underLock([this] { return _currLote; });
}
