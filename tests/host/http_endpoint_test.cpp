// The endpoint against real clients on loopback: Qt's HTTP client for well-formed requests,
// raw sockets for the ones a well-behaved client never sends.
#include "host/http_endpoint.h"

#include "support/event_loop.h"
#include "util/timing.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets its own endpoint on a free loopback port with two routes, and a list that
// collects every message passed to the endpoint's logger.
class THttpEndpointTest : public ::testing::Test {
protected:
    THttpEndpointTest() {
        // The exchange time-out is cut to 300 ms before anything connects, so the slow-client test
        // waits only briefly for the endpoint to drop its connection.
        TimingConstants timing = Timing::get();
        timing.httpExchange = std::chrono::milliseconds(300);
        Timing::set(timing);
        // Echoes the Accept header into the body so tests can see what arrived: with no header the
        // body is "accept=\n".
        endpoint.route("/metrics", [](const THttpRequest& request) {
            THttpResponse response;
            response.body = "accept=" + request.accept + '\n';
            return response;
        });
        // Always throws, so tests can check the 500 answer and the logger message built from the
        // route and the exception text.
        endpoint.route("/failing", [](const THttpRequest&) -> THttpResponse { throw std::runtime_error("no data"); });
        // Port 0 lets the system choose a free port. An empty string means success; the
        // port-in-use test shows a failure returns a non-empty one.
        EXPECT_EQ(endpoint.listen(QHostAddress::LocalHost, 0), "");
    }

    // The reply fields the tests compare. A reply without an HTTP status, such as a refused
    // connection, converts to 0.
    struct Answer {
        int status = 0;
        QByteArray body;
        QByteArray allow;
    };

    // Uses sendCustomRequest so any method, including POST without a body and HEAD, can be sent.
    // The reply finishes only while the event loop runs, hence the spin.
    Answer request(const QByteArray& method, const QString& path, const QByteArray& accept = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(endpoint.port()).arg(path)));
        if (!accept.isEmpty()) request.setRawHeader("Accept", accept);
        // Owning the reply deletes it when the helper returns, so replies do not pile up across a
        // loop of cases.
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method));
        EXPECT_TRUE(SpinUntil([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                reply->rawHeader("Allow")};
    }

    // Raw bytes in, whatever comes back until the server closes (or the wait ends).
    QByteArray exchange(const QByteArray& bytes, QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, endpoint.port());
        EXPECT_TRUE(socket.waitForConnected(5'000));
        socket.write(bytes);
        QByteArray received;
        // Reads inside the spin because the server may answer and then close. The final readAll
        // catches bytes that arrived with the close. The spin's result is ignored, so a server
        // that never closes yields whatever arrived before the wait ended.
        SpinUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return received + socket.readAll();
    }

    // Declared before endpoint, so it is built first and destroyed last. Messages logged while the
    // endpoint shuts down still land in a live list.
    std::vector<QString> logged;
    THttpEndpoint endpoint{[this](const QString& message, bool) { logged.push_back(message); }};
    QNetworkAccessManager network;
};

TEST_F(THttpEndpointTest, AnswersEachMethodAndPathAsHttpSays) {
    struct Case {
        QByteArray method;
        QString path;
        int status;
        QByteArray body;
    };
    // Each row is sent once through Qt's client; only the path, status and body differ.
    const Case cases[] = {
        {"GET", "/metrics", 200, "accept=\n"},
        {"GET", "/metrics?x=1", 200, "accept=\n"},  // the query is not part of the path
        {"HEAD", "/metrics", 200, ""},
        {"GET", "/other", 404, "not found\n"},
        {"POST", "/metrics", 405, "only GET and HEAD\n"},
        {"GET", "/failing", 500, "internal error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.method + ' ' + c.path.toUtf8()).constData());
        const Answer answer = request(c.method, c.path);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        // Only a 405 carries an Allow header.
        EXPECT_EQ(answer.allow, c.status == 405 ? "GET, HEAD" : "");
    }
    EXPECT_EQ(request("GET", "/metrics", "application/openmetrics-text").body, "accept=application/openmetrics-text\n");
    // Only the /failing case logs, and it logs exactly once.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "[THttpEndpoint /failing] no data");
}

TEST_F(THttpEndpointTest, MalformedAndOversizedRequestsAreRefusedAndClosed) {
    QTcpSocket garbage;
    // "HELLO" is no request line, so the head is refused with 400 and the socket is closed.
    EXPECT_TRUE(exchange("HELLO\r\n\r\n", garbage).startsWith("HTTP/1.1 400 Bad Request\r\n"));
    QTcpSocket flood;
    // 64 KiB of header without the blank line that ends the head. The server refuses with 431
    // instead of waiting for the end.
    const QByteArray huge = "GET /metrics HTTP/1.1\r\nX-Pad: " + QByteArray(64 * 1024, 'a');
    EXPECT_TRUE(exchange(huge, flood).startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
    QTcpSocket withBody;
    // A request with a body is still answered. The response says Connection: close because the
    // server closes after one exchange.
    const QByteArray answer = exchange("GET /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", withBody);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answer.contains("\r\nConnection: close\r\n"));
}

TEST_F(THttpEndpointTest, ASlowClientIsDroppedAfterTheTimeOutAndDoesNotHoldOthers) {
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, endpoint.port());
    ASSERT_TRUE(SpinUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    // The request head is left open, so only the 300 ms exchange time-out can end this connection.
    slow.write("GET /metrics HTTP/1.1\r\n");  // and never the end of the head
    EXPECT_EQ(request("GET", "/metrics").status, 200);
    // Right after another client was served, the slow one is still open: a pending head does not
    // block other connections.
    EXPECT_EQ(slow.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(SpinUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }));
    // Dropped by the time-out with no response bytes.
    EXPECT_TRUE(slow.readAll().isEmpty());
}

TEST_F(THttpEndpointTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    TimingConstants timing = Timing::get();
    // A 60 s time-out keeps the idle sockets counted as open while the extra one connects.
    timing.httpExchange = std::chrono::milliseconds(60'000);  // the idle ones stay while the test runs
    Timing::set(timing);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < THttpEndpoint::MaxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, endpoint.port());
    }
    // Connects complete asynchronously, so the test waits until the endpoint counts every one of
    // them.
    ASSERT_TRUE(SpinUntil([&] { return endpoint.openConnections() == THttpEndpoint::MaxConnections; }));
    QTcpSocket oneTooMany;
    // The extra connection is closed without a single response byte, so exchange returns empty.
    EXPECT_TRUE(exchange("GET /metrics HTTP/1.1\r\n\r\n", oneTooMany).isEmpty());
    // Destroying the sockets closes them. The count must return to 0 before a normal request is
    // answered again.
    idle.clear();  // once the idle ones are gone, requests are answered again
    ASSERT_TRUE(SpinUntil([&] { return endpoint.openConnections() == 0; }));
    EXPECT_EQ(request("GET", "/metrics").status, 200);
}

// Uses no fixture: a QTcpServer holds the port, listen reports an error string, and port() stays
// 0.
TEST(THttpEndpoint, APortInUseIsReportedAndNothingListens) {
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    THttpEndpoint endpoint([](const QString&, bool) {});
    EXPECT_FALSE(endpoint.listen(QHostAddress::LocalHost, holder.serverPort()).isEmpty());
    EXPECT_EQ(endpoint.port(), 0);
}

}  // namespace
