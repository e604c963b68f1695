#pragma once

#include "configui/telnet_filter.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

// The raw telnet connection of the test and debug windows: a TCP client that refuses every
// telnet option and hands on the stream without telnet commands. A connection attempt that
// has not succeeded within its time-out fails. Events arrive on the main thread.
class TTelnetClient : public QObject {
    Q_OBJECT

public:
    explicit TTelnetClient(QObject* parent = nullptr);

    void connectTo(const QString& host, quint16 port, int timeoutMs);
    void disconnectFromHost();
    void send(const QByteArray& bytes);
    bool isConnected() const { return FSocket.state() == QAbstractSocket::ConnectedState; }

    // The status as people read it: "Connecting", "Connected", "Disconnected", ...
    static QString statusText(QAbstractSocket::SocketState state);

signals:
    void statusChanged(const QString& status, bool connected);
    void connected();
    void dataReceived(const QByteArray& data);
    void failed(const QString& message);

private:
    void onReadyRead();
    void onTimeout();

    QTcpSocket FSocket;
    TTelnetFilter FFilter;
    QTimer FConnectTimeout;
};
