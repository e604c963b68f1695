#pragma once

#include "util/log_types.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <map>

class QTcpSocket;

struct THttpRequest {
    QByteArray method;  // "GET" or "HEAD": no other reaches a handler
    QByteArray path;    // without the query
    QByteArray accept;  // the Accept header, empty when absent
};

struct THttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;

    // A one-line plain-text answer.
    static THttpResponse Plain(int status, const QByteArray& line) {
        return {status, "text/plain; charset=utf-8", line + '\n'};
    }
};

// A small read-only HTTP/1.1 server for the service's health and metrics: GET and HEAD of
// fixed paths, one request per connection. It never reads a body; a request head longer
// than MaxRequestHead is answered 431; a connection not done within the exchange time-out
// is dropped; beyond MaxConnections a new connection is closed at once. So neither a slow
// nor a hostile client holds the event loop or grows the memory. Main thread only.
class THttpEndpoint : public QObject {
    Q_OBJECT

public:
    using THandler = std::function<THttpResponse(const THttpRequest&)>;

    static constexpr qint64 MaxRequestHead = 8 * 1024;
    static constexpr int MaxConnections = 16;

    explicit THttpEndpoint(TProcRegLog3 log, QObject* parent = nullptr);

    void route(const QByteArray& path, THandler handler);
    // Starts listening; returns why that failed ("The bound address is already in use"), or
    // an empty text.
    QString listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return FServer.serverPort(); }
    // Connections not yet deleted, the one being accepted included.
    int openConnections() const;

private:
    void acceptPending();
    void admit(QTcpSocket* client);
    void readRequest(QTcpSocket* client);
    THttpResponse respond(const QByteArray& head, bool& headOnly) const;
    THttpResponse dispatch(const THttpRequest& request) const;
    static void send(QTcpSocket* client, const THttpResponse& response, bool headOnly);

    TProcRegLog3 FLog;
    QTcpServer FServer;
    std::map<QByteArray, THandler> FRoutes;
};
