#include "summaries/durable_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable_file {

namespace {

const QString TemporaryExtension = QStringLiteral(".tmp");

// A descriptor closed on every way out; close errors of a file that was written are checked
// by Close.
class TDescriptor {
public:
    explicit TDescriptor(int fd) : FFd(fd) {}
    ~TDescriptor() {
        if (FFd >= 0) ::close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;

    int get() const { return FFd; }
    // 0, or the error number of a failed close (a delayed write error on some file systems).
    int close() {
        const int result = ::close(std::exchange(FFd, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int FFd;
};

QByteArray Native(const QString& path) { return QFile::encodeName(path); }

int Open(const QString& path, int flags) {
    const int fd = ::open(Native(path).constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0) throw TDiskWriteError(path, errno);
    return fd;
}

// 0, or the error number of the write that stopped short.
int WriteAll(int fd, const QByteArray& bytes) {
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        next += written;
        left -= written;
    }
    return 0;
}

int DataSync(int fd) {
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void WriteNew(const QString& path, const QByteArray& bytes) {
    TDescriptor fd(Open(path, O_WRONLY | O_CREAT | O_TRUNC));
    int failure = WriteAll(fd.get(), bytes);
    if (failure == 0) failure = DataSync(fd.get());
    if (failure == 0) failure = fd.close();
    if (failure != 0) throw TDiskWriteError(path, failure);
}

}  // namespace

TDiskWriteError::TDiskWriteError(const QString& path, int errorNumber)
    : MeltrixError(
          QStringLiteral("Cannot write \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errorNumber)))),
      FErrorNumber(errorNumber) {}

bool TDiskWriteError::noSpace() const noexcept { return FErrorNumber == ENOSPC || FErrorNumber == EDQUOT; }

QString TemporaryName(const QString& path) { return path + TemporaryExtension; }

void Replace(const QString& path, const QByteArray& bytes) {
    const QString temporary = TemporaryName(path);
    try {
        WriteNew(temporary, bytes);
        Rename(temporary, path);
    } catch (const TDiskWriteError&) {
        ::unlink(Native(temporary).constData());
        throw;
    }
}

void Append(const QString& path, const QByteArray& bytes) {
    TDescriptor fd(Open(path, O_WRONLY | O_CREAT | O_APPEND));
    struct stat before {};
    if (::fstat(fd.get(), &before) != 0) throw TDiskWriteError(path, errno);
    // Cutting a file back takes no room. Should it fail all the same, the journal's reader
    // drops the summary cut short, and the journal is rewritten before it is used as a batch.
    if (const int failure = WriteAll(fd.get(), bytes); failure != 0) {
        [[maybe_unused]] const int cut = ::ftruncate(fd.get(), before.st_size);
        throw TDiskWriteError(path, failure);
    }
    if (const int failure = fd.close(); failure != 0) {
        [[maybe_unused]] const int cut = ::truncate(Native(path).constData(), before.st_size);
        throw TDiskWriteError(path, failure);
    }
}

void Sync(const QString& path) {
    TDescriptor fd(::open(Native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return;
        throw TDiskWriteError(path, errno);
    }
    if (const int failure = DataSync(fd.get()); failure != 0) throw TDiskWriteError(path, failure);
}

void Rename(const QString& from, const QString& to) {
    if (::rename(Native(from).constData(), Native(to).constData()) != 0) throw TDiskWriteError(to, errno);
}

void SyncFolder(const QString& folder) {
    TDescriptor fd(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) throw TDiskWriteError(folder, errno);
    if (::fsync(fd.get()) != 0) throw TDiskWriteError(folder, errno);
}

}  // namespace durable_file
