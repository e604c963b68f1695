#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// What systemd would receive from a service: a datagram socket of the test's own, named by
// NOTIFY_SOCKET in the service's environment.
class NotifySocket {
public:
    NotifySocket() {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = FFolder.filePath("notify").toUtf8();
        std::copy(path.begin(), path.end(), address.sun_path);
        FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        FPath = path;
    }
    ~NotifySocket() { ::close(FFd); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return FBound; }
    const QByteArray& path() const { return FPath; }
    // Every message received so far.
    QStringList messages() {
        char buffer[4096];
        for (ssize_t size; (size = ::recv(FFd, buffer, sizeof buffer, 0)) > 0;)
            FMessages << QString::fromUtf8(buffer, size);
        return FMessages;
    }

private:
    QTemporaryDir FFolder;
    int FFd = -1;
    bool FBound = false;
    QByteArray FPath;
    QStringList FMessages;
};
