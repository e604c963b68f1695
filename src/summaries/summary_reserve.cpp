#include "summaries/summary_reserve.h"

#include "settings/settings.h"
#include "summaries/durable_file.h"
#include "summaries/paths.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

constexpr qint64 Mebibyte = 1024 * 1024;

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

qint64 RoundDown(qint64 bytes) { return bytes / TSummaryReserve::Step * TSummaryReserve::Step; }
qint64 RoundUp(qint64 bytes) { return RoundDown(bytes + TSummaryReserve::Step - 1); }

}  // namespace

TSummaryReserve::TSummaryReserve(QString path, qint64 size)
    : FPath(std::move(path)), FSize(std::max<qint64>(0, size)) {}

QString TSummaryReserve::restore() {
    std::lock_guard lock(FGuard);
    const bool firstLook = FHeld < 0;
    if (firstLook) FHeld = heldOnDisk();
    const qint64 before = FHeld;
    if (FHeld > FSize) {
        cut(FSize);
        FHeld = FSize;
    } else if (FHeld < FSize) {
        grow();
    }
    if (FHeld == before && !(firstLook && FSize > 0)) return {};
    return QStringLiteral("Disk space kept for summaries: %1 of %2 KiB in %3")
        .arg(FHeld / 1024)
        .arg(FSize / 1024)
        .arg(FPath);
}

// Of the room the reserve could own (what is free and what it holds), it leaves its own size
// free, or half of that room when it is smaller than twice its size. The target does not
// move as the reserve grows, so growing again changes nothing.
void TSummaryReserve::grow() {
    const qint64 room = freeRoom() + FHeld;
    const qint64 target = std::min(FSize, RoundDown(room - std::min(FSize, room / 2)));
    if (target <= FHeld) return;
    fill(target);
    FHeld = target;
}

qint64 TSummaryReserve::release(qint64 bytes) {
    std::lock_guard lock(FGuard);
    if (FHeld < 0) FHeld = heldOnDisk();
    if (FHeld == 0) return 0;
    const qint64 given = std::min(FHeld, RoundUp(std::max<qint64>(bytes, 1)));
    if (::truncate(Native(FPath).constData(), FHeld - given) != 0) {
        // A file deleted by someone else gave its room back already, to whoever took it.
        if (errno == ENOENT) FHeld = 0;
        return 0;
    }
    FHeld -= given;
    return given;
}

qint64 TSummaryReserve::held() const {
    std::lock_guard lock(FGuard);
    return FHeld < 0 ? heldOnDisk() : FHeld;
}

qint64 TSummaryReserve::freeRoom() const {
    struct statvfs disk {};
    if (::statvfs(Native(QFileInfo(FPath).absolutePath()).constData(), &disk) != 0) return 0;
    return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
}

qint64 TSummaryReserve::heldOnDisk() const {
    struct stat file {};
    return ::stat(Native(FPath).constData(), &file) == 0 ? static_cast<qint64>(file.st_size) : 0;
}

// The blocks are allocated, not only promised: a sparse file would keep no room.
void TSummaryReserve::fill(qint64 length) {
    const int fd = ::open(Native(FPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw durable_file::TDiskWriteError(FPath, errno);
    const int failure = ::posix_fallocate(fd, 0, length);
    if (failure != 0) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, FHeld);
        ::close(fd);
        throw durable_file::TDiskWriteError(FPath, failure);
    }
    ::close(fd);
}

void TSummaryReserve::cut(qint64 length) const {
    if (::truncate(Native(FPath).constData(), length) != 0) throw durable_file::TDiskWriteError(FPath, errno);
}

std::shared_ptr<TSummaryReserve> TSummaryReserve::installation() {
    static std::mutex guard;
    static std::weak_ptr<TSummaryReserve> shared;
    std::lock_guard lock(guard);
    const QString path = TPaths::reserve();
    if (auto reserve = shared.lock(); reserve && reserve->path() == path) return reserve;
    auto reserve = std::make_shared<TSummaryReserve>(path, TSettings().SummaryReserveMB() * Mebibyte);
    shared = reserve;
    return reserve;
}
