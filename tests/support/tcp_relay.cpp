/*
 * Relays each accepted loopback connection through a client/target socket pair that the relay
 * owns; bytes are copied both ways on readyRead, client to target only while not paused, and a
 * disconnect on either side aborts and frees both sockets.
 */
#include "support/tcp_relay.h"

#include <QTcpSocket>

TcpRelay::TcpRelay(quint16 targetPort) : FTargetPort(targetPort) {
    connect(&FServer, &QTcpServer::newConnection, this, &TcpRelay::acceptPending);
    // Port 0 lets the system pick a free port, which port() reads back; if listen fails, port()
    // answers 0.
    FServer.listen(QHostAddress::LocalHost, 0);
}

TcpRelay::~TcpRelay() { dropConnections(); }

void TcpRelay::acceptPending() {
    while (QTcpSocket* client = FServer.nextPendingConnection()) {
        auto* target = new QTcpSocket(this);
        client->setParent(this);
        client->setReadBufferSize(64 * 1024);  // a paused relay lets the kernel's buffers fill
        FPairs.append(Pair{client, target});
        // Bytes from the client wait in the socket's buffer until the target is connected.
        connect(target, &QTcpSocket::connected, this, [this, client, target] { relay(client, target); });
        connect(client, &QTcpSocket::readyRead, this, [this, client, target] {
            // Bytes that arrive before the target connects, or while paused, stay in the client
            // socket until the connected handler or setPaused(false) flushes them.
            if (!FPaused && target->state() == QAbstractSocket::ConnectedState) relay(client, target);
        });
        connect(target, &QTcpSocket::readyRead, this, [this, client, target] { relay(target, client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] { closePair(client); });
        connect(target, &QTcpSocket::disconnected, this, [this, target] { closePair(target); });
        target->connectToHost(QHostAddress::LocalHost, FTargetPort);
    }
}

void TcpRelay::relay(QTcpSocket* from, QTcpSocket* to) { to->write(from->readAll()); }

void TcpRelay::closePair(QTcpSocket* either) {
    for (qsizetype i = 0; i < FPairs.size(); ++i) {
        const Pair pair = FPairs[i];
        if (pair.client != either && pair.target != either) continue;
        FPairs.removeAt(i);
        for (QTcpSocket* socket : {pair.client, pair.target}) {
            // Dropping this pair's connections first keeps abort's own disconnected signal from
            // reentering closePair; deleteLater defers deletion because the call may come from
            // inside that socket's signal.
            socket->disconnect(this);
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
}

void TcpRelay::setPaused(bool paused) {
    FPaused = paused;
    if (paused) return;
    for (const Pair& pair : FPairs)
        if (pair.target->state() == QAbstractSocket::ConnectedState) relay(pair.client, pair.target);
}

void TcpRelay::dropConnections() {
    while (!FPairs.isEmpty()) closePair(FPairs.first().client);
}
