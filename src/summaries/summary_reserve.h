#pragma once

#include <QString>

#include <memory>
#include <mutex>

// Room on the disk kept for the summaries: a preallocated file that is given back a step at
// a time when a summary cannot be written for want of room, so that a disk filled by
// something else does not cost summaries. It is grown back to its size when the disk has
// room again, and always leaves room for everything else: its own size, or half of the room
// on a disk that has less than twice its size to spare.
//
// Safe from any thread: the caches of every agent share the installation's reserve.
class TSummaryReserve {
public:
    static constexpr qint64 Step = 256 * 1024;

    // A reserve of size bytes (0: none) in the file path. Nothing is written until restore.
    TSummaryReserve(QString path, qint64 size);

    // Grows the file towards its size as far as the rule above allows (and cuts it down to
    // its size when it is larger). Returns what changed, for the log; empty when nothing did.
    // Throws TDiskWriteError when the file cannot be made.
    QString restore();

    // Gives back at least bytes, in whole steps, as far as the reserve holds them. Returns
    // the bytes given back: 0 when the reserve is used up.
    qint64 release(qint64 bytes);

    qint64 held() const;  // bytes the file holds now
    qint64 size() const { return FSize; }
    const QString& path() const { return FPath; }

    // The installation's reserve, "<base>/<title>.reserve", of the size its settings give
    // ("ReserveMB"): one object for all the caches that live at the same time, made again
    // (and its size read again) once they have all ended. Main thread.
    static std::shared_ptr<TSummaryReserve> installation();

private:
    void grow();
    qint64 freeRoom() const;
    qint64 heldOnDisk() const;
    void fill(qint64 length);
    void cut(qint64 length) const;

    const QString FPath;
    const qint64 FSize;
    mutable std::mutex FGuard;
    qint64 FHeld = -1;  // -1 until the file was looked at
};
