#include "agents/agent_socket.h"

#include "util/code_page.h"
#include "util/error.h"
#include "util/tcp_port.h"
#include "util/text.h"
#include "util/timing.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace {

constexpr qint8 HighestBackOffStep = 11;

// Input is read and handled a slice at a time: the lines and publications one slice makes are
// gone before the next is read, so memory does not scale with the socket's buffer.
constexpr qint64 ReadSliceBytes = 64 * 1024;

// The operating system's error number for a socket failure, as people know it from other tools.
int ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return ECONNREFUSED;
        case QAbstractSocket::RemoteHostClosedError: return ECONNRESET;
        case QAbstractSocket::HostNotFoundError: return EHOSTUNREACH;
        case QAbstractSocket::SocketTimeoutError: return ETIMEDOUT;
        case QAbstractSocket::NetworkError: return ENETUNREACH;
        case QAbstractSocket::SocketAccessError: return EACCES;
        case QAbstractSocket::SocketResourceError: return ENOBUFS;
        default: return EIO;
    }
}

}  // namespace

TAgentSocket::TAgentSocket(const QString& Hostname, int Port) : FHost(text::Trim(Hostname)), FPort(Port) {
    if (FHost.isEmpty() || !tcp_port::IsUsable(Port))
        throw MeltrixError(QStringLiteral("The agent needs to known where to connect."));
    connect(&FSocket, &QTcpSocket::connected, this, &TAgentSocket::onConnected);
    connect(&FSocket, &QTcpSocket::disconnected, this, &TAgentSocket::onDisconnected);
    connect(&FSocket, &QTcpSocket::readyRead, this, &TAgentSocket::serveInput);
    connect(&FSocket, &QTcpSocket::errorOccurred, this, &TAgentSocket::onError);
    // Qt reads one slice ahead at most: the bytes are handled while still in the cache, a fast
    // machine does not sweep a larger buffer through it for every read, and the bound of a held
    // line stays real, as one read cannot bring more than it.
    static_assert(ReadSliceBytes <= TLineFramer::DefaultMaxHeld);
    FSocket.setReadBufferSize(ReadSliceBytes);
    FHeldLineSilence.setSingleShot(true);
    connect(&FHeldLineSilence, &QTimer::timeout, this, &TAgentSocket::FlushHeldLine);
}

TAgentSocket::~TAgentSocket() {
    FSocket.disconnect(this);
    FSocket.abort();
}

void TAgentSocket::Connect() {
    FReconnectionFactorAlreadyIncremented = false;
    FlushHeldLine();
    FSocket.abort();
    FSocket.connectToHost(FHost, static_cast<quint16>(FPort));
}

void TAgentSocket::Disconnect() {
    FlushHeldLine();
    FSocket.abort();
    FConnected = false;
}

void TAgentSocket::Send(const QString& Value) {
    const QByteArray bytes = code_page::Encode(Value);
    if (QThread::currentThread() == thread()) {
        writeNow(bytes);
        return;
    }
    // The socket belongs to the main thread; the call is dropped if this object is gone.
    QMetaObject::invokeMethod(
        this, [this, bytes] { writeNow(bytes); }, Qt::QueuedConnection);
}

void TAgentSocket::writeNow(const QByteArray& bytes) {
    if (FSocket.state() == QAbstractSocket::ConnectedState) FSocket.write(bytes);
}

void TAgentSocket::CheckIfConnectionIsAlive() { Send(QString::fromLatin1(KeepAliveText)); }

void TAgentSocket::FlushHeldLine() {
    FHeldLineSilence.stop();
    // What arrived but was not announced yet comes first (the link may be closing).
    if (FSocket.bytesAvailable() > 0) FReady += FFramer.take(FSocket.readAll());
    FReady += FFramer.flush();
    deliverReady();
}

quint16 TAgentSocket::GetReconnectionTryInterval() const {
    const int seconds = (FProgressiveReconnectionTryFactor + 1) * 10;
    return static_cast<quint16>(seconds > 0 ? seconds : 10);
}

void TAgentSocket::onConnected() {
    FProgressiveReconnectionTryFactor = -1;
    FConnected = true;
    emit connected();
}

void TAgentSocket::onDisconnected() {
    FConnected = false;
    FlushHeldLine();
    emit disconnected();
}

void TAgentSocket::SetReadingPaused(bool paused) {
    if (FReadingPaused == paused) return;
    FReadingPaused = paused;
    serveInput();
}

// One turn of this machine: one slice of whole lines handed on, read first when none waits.
// A delivery may pause reading (the agent's publications wait for the broker); what is left
// otherwise is served at a later turn, after the other machines' input that waits by then.
void TAgentSocket::serveInput() {
    while (!FReadingPaused && FReady.isEmpty() && FSocket.bytesAvailable() > 0) takeSlice();
    if (!FReadingPaused && !FReady.isEmpty()) handOnLines();
    if (!FReadingPaused && (!FReady.isEmpty() || FSocket.bytesAvailable() > 0)) resumeLater();
    watchSilence();
}

void TAgentSocket::resumeLater() {
    if (std::exchange(FResumePosted, true)) return;
    // Posted: the loop serves the sockets and timers that are due before it comes back here.
    QMetaObject::invokeMethod(
        this,
        [this] {
            FResumePosted = false;
            serveInput();
        },
        Qt::QueuedConnection);
}

void TAgentSocket::handOnLines() {
    const TLineFramer::TFirstLines first = TLineFramer::FirstLines(FReady, FLinesPerTurn);
    QByteArray lines;
    if (first.end == FReady.size()) {
        lines = std::exchange(FReady, {});
    } else {
        lines = FReady.first(first.end);
        FReady.remove(0, first.end);  // moves the start only: no copy of the rest
    }
    const auto started = std::chrono::steady_clock::now();
    if (FReceiver) FReceiver(code_page::Decode(lines));
    fitLinesPerTurn(first.lines, std::chrono::steady_clock::now() - started);
}

// Aims a turn at the time share: after a slow one the next takes as many fewer lines, after a
// quick full one it may take twice as many, up to the most lines a turn may take.
void TAgentSocket::fitLinesPerTurn(qsizetype lines, std::chrono::nanoseconds took) {
    const TimingConstants& timing = Timing::get();
    const std::chrono::nanoseconds share = timing.inputSlice;
    const qsizetype most = std::max(timing.inputSliceLines, 1);
    if (took > share)
        FLinesPerTurn = std::max<qsizetype>(1, lines * share.count() / took.count());
    else if (took < share / 2 && lines >= FLinesPerTurn)
        FLinesPerTurn = FLinesPerTurn * 2;
    FLinesPerTurn = std::min(FLinesPerTurn, most);
}

// Silence counts once every line read has had its turn and nothing more is waiting: while
// reading is paused or lines wait, the rest of a held line may be waiting unread.
void TAgentSocket::watchSilence() {
    if (!FReadingPaused && FReady.isEmpty() && FSocket.bytesAvailable() == 0 && FFramer.holdsPartialLine())
        FHeldLineSilence.start(Timing::get().heldLineSilence);
    else
        FHeldLineSilence.stop();
}

void TAgentSocket::takeSlice() {
    // Copied out, so that the socket keeps its read buffer for the next read: taking it over
    // would have the allocator make (and consolidate for) a large block at every line.
    QByteArray slice(std::min(FSocket.bytesAvailable(), ReadSliceBytes), Qt::Uninitialized);
    slice.truncate(std::max<qint64>(FSocket.read(slice.data(), slice.size()), 0));
    FReady += FFramer.take(slice);
    if (FFramer.overflowed()) {
        if (FLogProc)
            FLogProc(QStringLiteral("[TAgentSocket] A line without a line break passed %1 bytes: processed as it is")
                         .arg(TLineFramer::DefaultMaxHeld),
                     true);
        FReady += FFramer.flush();
    }
}

void TAgentSocket::deliverReady() {
    if (FReady.isEmpty()) return;
    const QByteArray lines = std::exchange(FReady, {});
    if (FReceiver) FReceiver(code_page::Decode(lines));
}

void TAgentSocket::onError(QAbstractSocket::SocketError error) {
    FlushHeldLine();
    advanceBackOff();
    emit failed(ErrorNumber(error));
    FConnected = false;
    FSocket.abort();
}

void TAgentSocket::advanceBackOff() {
    if (FReconnectionFactorAlreadyIncremented) return;
    if (FProgressiveReconnectionTryFactor < HighestBackOffStep) {
        FReconnectionFactorAlreadyIncremented = true;
        ++FProgressiveReconnectionTryFactor;
    }
}
