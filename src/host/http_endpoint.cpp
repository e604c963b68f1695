/*
 * Serves fixed GET and HEAD routes, one request per connection. acceptPending caps open
 * connections, admit caps the read buffer and sets a time-out, readRequest waits for a complete
 * head, respond parses it, dispatch calls the route's handler, and send writes the answer and
 * closes.
 */
#include "host/http_endpoint.h"

#include "util/boundary.h"
#include "util/timing.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

const QByteArray HeadEnd = "\r\n\r\n";

QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Compares the text before the first colon case-insensitively and returns the trimmed rest of the
// first matching line, or an empty value when none matches; a line starting with a colon never
// matches.
QByteArray HeaderValue(const QList<QByteArray>& lines, const QByteArray& name) {
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

}  // namespace

THttpEndpoint::THttpEndpoint(TProcRegLog3 log, QObject* parent) : QObject(parent), FLog(std::move(log)) {
    connect(&FServer, &QTcpServer::newConnection, this,
            boundary::Guarded("[THttpEndpoint.newConnection]", FLog, [this] { acceptPending(); }));
}

void THttpEndpoint::route(const QByteArray& path, THandler handler) { FRoutes[path] = std::move(handler); }

QString THttpEndpoint::listen(const QHostAddress& address, quint16 port) {
    if (FServer.listen(address, port)) return {};
    return FServer.errorString();
}

void THttpEndpoint::acceptPending() {
    while (QTcpSocket* client = FServer.nextPendingConnection()) {
        // The count includes the socket just taken, so with 16 already open the new one makes 17
        // and is aborted; at most MaxConnections stay open.
        if (openConnections() > MaxConnections) {
            client->abort();
            client->deleteLater();
            continue;
        }
        admit(client);
    }
}

void THttpEndpoint::admit(QTcpSocket* client) {
    // Qt stops reading from the socket once its buffer is full, so a flood stays bounded.
    client->setReadBufferSize(MaxRequestHead + 1);
    connect(client, &QTcpSocket::readyRead, this,
            boundary::Guarded("[THttpEndpoint.readyRead]", FLog, [this, client] { readRequest(client); }));
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    // The client is the timer's context, so the abort does not run once the socket is gone;
    // otherwise it ends an exchange still open after the exchange time.
    QTimer::singleShot(Timing::get().httpExchange, client, [client] { client->abort(); });
}

void THttpEndpoint::readRequest(QTcpSocket* client) {
    // Peek leaves the bytes in the socket, so the head builds up across readyRead calls; one byte
    // past MaxRequestHead tells a head at the limit from a longer one, e.g. 8193 bytes with no
    // blank line get the 431.
    const QByteArray buffered = client->peek(MaxRequestHead + 1);
    const qsizetype end = buffered.indexOf(HeadEnd);
    if (end < 0 && buffered.size() <= MaxRequestHead) return;  // the head is not complete yet
    // One request per connection: whatever follows (a body, a second request) is not read.
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    bool headOnly = false;
    const THttpResponse response =
        end < 0 ? THttpResponse::Plain(431, "request head too large") : respond(buffered.left(end), headOnly);
    send(client, response, headOnly);
}

THttpResponse THttpEndpoint::respond(const QByteArray& head, bool& headOnly) const {
    // Lines split on '\n' keep their '\r', which trimming removes; "GET /metrics HTTP/1.1" gives
    // three parts, while a double space gives an empty fourth and a 400.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return THttpResponse::Plain(400, "bad request");
    // The path is cut at the first '?', so "/metrics?x=1" is routed as "/metrics".
    THttpRequest request{requestLine[0], requestLine[1].split('?').first(), HeaderValue(lines.mid(1), "Accept")};
    if (request.method != "GET" && request.method != "HEAD") return THttpResponse::Plain(405, "only GET and HEAD");
    headOnly = request.method == "HEAD";
    return dispatch(request);
}

THttpResponse THttpEndpoint::dispatch(const THttpRequest& request) const {
    const auto route = FRoutes.find(request.path);
    if (route == FRoutes.end()) return THttpResponse::Plain(404, "not found");
    // A throwing handler is reported through the log and answered 500 instead of leaving dispatch.
    try {
        return route->second(request);
    } catch (...) {
        boundary::Report("[THttpEndpoint " + QString::fromUtf8(request.path) + "]", boundary::CurrentErrorMessage(),
                         FLog);
        return THttpResponse::Plain(500, "internal error");
    }
}

void THttpEndpoint::send(QTcpSocket* client, const THttpResponse& response, bool headOnly) {
    // Content-Length is the body's size even for HEAD, which leaves out only the body; only a 405
    // adds the Allow header.
    QByteArray message = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) +
                         "\r\nContent-Type: " + response.contentType +
                         "\r\nContent-Length: " + QByteArray::number(response.body.size()) +
                         (response.status == 405 ? "\r\nAllow: GET, HEAD" : "") + "\r\nConnection: close\r\n\r\n";
    if (!headOnly) message += response.body;
    client->write(message);
    client->disconnectFromHost();  // after the response is written
}

int THttpEndpoint::openConnections() const {
    return static_cast<int>(FServer.findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly).size());
}
