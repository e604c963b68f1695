/*
 * Wraps a QTcpSocket as a telnet client. connectTo arms a single-shot time-out and starts the
 * connection. Each read passes through the telnet filter; its refusals are written back before the
 * remaining data is emitted. Socket states become readable status texts, and socket errors and the
 * time-out both end in failed.
 */
#include "configui/telnet_client.h"

TTelnetClient::TTelnetClient(QObject* parent) : QObject(parent) {
    FConnectTimeout.setSingleShot(true);
    connect(&FConnectTimeout, &QTimer::timeout, this, &TTelnetClient::onTimeout);
    connect(&FSocket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        // Reaching the connected state disarms the time-out, so onTimeout cannot abort a live
        // link.
        if (state == QAbstractSocket::ConnectedState) FConnectTimeout.stop();
        emit statusChanged(statusText(state), state == QAbstractSocket::ConnectedState);
    });
    connect(&FSocket, &QTcpSocket::connected, this, &TTelnetClient::connected);
    connect(&FSocket, &QTcpSocket::readyRead, this, &TTelnetClient::onReadyRead);
    connect(&FSocket, &QTcpSocket::errorOccurred, this, [this] {
        FConnectTimeout.stop();
        emit failed(FSocket.errorString());
    });
}

void TTelnetClient::connectTo(const QString& host, quint16 port, int timeoutMs) {
    // A fresh filter drops any sequence half-read on the previous connection.
    FFilter = TTelnetFilter();
    FSocket.abort();
    FConnectTimeout.start(timeoutMs);
    FSocket.connectToHost(host, port);
}

void TTelnetClient::disconnectFromHost() {
    FConnectTimeout.stop();
    FSocket.abort();
}

void TTelnetClient::send(const QByteArray& bytes) {
    // Bytes sent while not connected are discarded.
    if (isConnected()) FSocket.write(bytes);
}

QString TTelnetClient::statusText(QAbstractSocket::SocketState state) {
    switch (state) {
        case QAbstractSocket::UnconnectedState: return QStringLiteral("Disconnected");
        case QAbstractSocket::HostLookupState: return QStringLiteral("Resolving host");
        case QAbstractSocket::ConnectingState: return QStringLiteral("Connecting");
        case QAbstractSocket::ConnectedState: return QStringLiteral("Connected");
        case QAbstractSocket::BoundState: return QStringLiteral("Bound");
        case QAbstractSocket::ClosingState: return QStringLiteral("Disconnecting");
        case QAbstractSocket::ListeningState: return QStringLiteral("Listening");
    }
    // Reached only by a state value outside the enumerators above.
    return QStringLiteral("Unknown");
}

void TTelnetClient::onReadyRead() {
    const TTelnetFilter::TResult result = FFilter.filter(FSocket.readAll());
    if (!result.reply.isEmpty()) FSocket.write(result.reply);
    if (!result.data.isEmpty()) emit dataReceived(result.data);
}

void TTelnetClient::onTimeout() {
    // The timer can fire just as the connection completes; a connected socket is left alone.
    if (FSocket.state() == QAbstractSocket::ConnectedState) return;
    FSocket.abort();
    emit failed(QStringLiteral("Connection timed out"));
}
