#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

// A file system of a few mebibytes (tmpfs) mounted on a folder for the length of a test: a
// disk that really fills up. Mounting needs root; without it, mounted() is false and why()
// says so, for the test's skip message.
class SmallFileSystem {
public:
    static constexpr qint64 Mebibyte = 1024 * 1024;

    SmallFileSystem(const QString& folder, qint64 bytes) : FFolder(folder) {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) == 0)
            FMounted = true;
        else
            FWhy = QStringLiteral("mounting a tmpfs needs root (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ~SmallFileSystem() {
        if (FMounted) ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return FMounted; }
    const QString& why() const { return FWhy; }
    const QString& folder() const { return FFolder; }

    // Writes a file of its own until the disk is full, as another program would, then gives
    // roomLeft bytes of it back.
    void fill(qint64 roomLeft = 0) const {
        const int fd = ::open(QFile::encodeName(fillerPath()).constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        const QByteArray chunk(4096, 'x');
        while (::write(fd, chunk.constData(), static_cast<size_t>(chunk.size())) > 0) {
        }
        if (roomLeft > 0) {
            const off_t size = ::lseek(fd, 0, SEEK_END);
            [[maybe_unused]] const int cut = ::ftruncate(fd, std::max<off_t>(0, size - roomLeft));
        }
        ::close(fd);
    }
    // Gives the room of fill back.
    void free() const { QFile::remove(fillerPath()); }

    qint64 freeBytes() const {
        struct statvfs disk {};
        if (::statvfs(QFile::encodeName(FFolder).constData(), &disk) != 0) return -1;
        return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
    }

private:
    QString fillerPath() const { return QDir(FFolder).filePath(QStringLiteral("filler")); }

    const QString FFolder;
    bool FMounted = false;
    QString FWhy;
};
