#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A rule's change history: at most a fixed number of entries, newest first, each line
// "[dd/mm/yyyy hh:nn:ss] previous (previous translated) -> current (current translated)".
// A history at its cap holds a thousand entries for every rule of every machine, so the
// entries are kept as the change itself (time and values, in UTF-8, a translation only when
// it differs) in one ring of bytes per rule, and formatted only when the history is read.
class TChangeHistory {
public:
    explicit TChangeHistory(qsizetype capacity);

    void add(qint64 msecsSinceEpoch, const QString& previousRaw, const QString& previous, const QString& currentRaw,
             const QString& current);
    // Replaces the entries with lines as a history file holds them (newest first); lines
    // beyond the cap are dropped.
    void assign(const QStringList& lines);
    void clear();
    // Hints that a record is about to be added; nothing changes (it earns its place in
    // pipeline_bench's BM_ColdRuleSets).
    void prefetchEnd() const;

    QStringList lines() const;  // newest first
    qsizetype size() const { return FCount; }
    bool isEmpty() const { return FCount == 0; }
    // The memory the entries take, for the record.
    std::size_t bytes() const { return FBytes.size(); }

private:
    class TWriter;
    class TReader;

    static std::uint8_t valueFlags(const QString& previousRaw, const QString& previous, const QString& currentRaw,
                                   const QString& current);
    static void writeValues(TWriter& writer, const QString& previousRaw, const QString& previous,
                            const QString& currentRaw, const QString& current);
    void addText(const QString& line);
    void append(const std::string& record);
    void dropOldest();
    void makeRoom(std::size_t recordSize);
    std::size_t endPosition() const { return (FHead + FUsed) % FBytes.size(); }  // where the next record goes

    qsizetype FCapacity;
    qsizetype FCount = 0;
    std::vector<char> FBytes;  // a ring of records, oldest first from FHead on
    std::size_t FHead = 0;
    std::size_t FUsed = 0;
};
