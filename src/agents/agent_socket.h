#pragma once

#include "agents/line_framer.h"
#include "util/log_types.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>

// The non-blocking TCP link to one machine: connect, send text, read what arrives, and the
// growing wait between reconnection attempts (10 s after a success, then 20, 30 ... 120 s).
// What arrives is handed on in whole lines only; a partial line waits for the rest, and is
// handed on as it is after a moment of silence, when it grows past its bound, or before the
// link reports that it closed. Every machine's input shares the one event loop, so lines are
// handed on a slice per turn of the loop (Timing's inputSlice and inputSliceLines): the rest
// waits, in order and unread as under back-pressure, while other machines have their turn.
// Its signals and its receiver run on the main thread.
// isConnected and Send may be called from any thread; a Send from another thread is carried
// out on the main thread.
class TAgentSocket : public QObject {
    Q_OBJECT
public:
    static constexpr char KeepAliveText[] = "Hello world!";

    // Takes whole lines, decoded. A callback rather than a signal: it runs for every read of
    // every machine, and a signal's dispatch touches as much cold memory as the handoff.
    using TReceiver = std::function<void(const QString& lines)>;

    // Throws MeltrixError "The agent needs to known where to connect." for an empty host or a
    // port outside 1..65535.
    TAgentSocket(const QString& Hostname, int Port);
    ~TAgentSocket() override;

    void Connect();
    void Disconnect();
    void Send(const QString& Value);
    void CheckIfConnectionIsAlive();
    // Hands on a partial line still held (the owner is about to stop reading).
    void FlushHeldLine();
    // While paused, what arrives waits in the read buffer; once it is full, TCP makes the
    // machine wait. Resuming hands on what waited.
    void SetReadingPaused(bool paused);

    // Where the link reports what it noticed about the stream (an over-long line).
    void SetLogProc(TProcRegLog3 logProc) { FLogProc = std::move(logProc); }
    // One receiver, set once by the owner: a second one replaces it.
    void SetReceiver(TReceiver receiver) { FReceiver = std::move(receiver); }

    bool isConnected() const { return FConnected; }
    int getSocketPort() const { return FPort; }
    quint16 GetReconnectionTryInterval() const;

signals:
    void connected();
    void disconnected();
    // The operating system's error number; the link is closed after the handlers ran.
    void failed(int errorCode);

private:
    void onConnected();
    void onDisconnected();
    void serveInput();
    void takeSlice();
    void handOnLines();
    void fitLinesPerTurn(qsizetype lines, std::chrono::nanoseconds took);
    void resumeLater();
    void watchSilence();
    void onError(QAbstractSocket::SocketError error);
    void advanceBackOff();
    void writeNow(const QByteArray& bytes);
    void deliverReady();

    QTcpSocket FSocket;
    QString FHost;
    int FPort;
    std::atomic<bool> FConnected{false};
    bool FReadingPaused = false;
    qint8 FProgressiveReconnectionTryFactor = -1;
    bool FReconnectionFactorAlreadyIncremented = false;
    TProcRegLog3 FLogProc;
    TReceiver FReceiver;
    TLineFramer FFramer;
    QByteArray FReady;            // whole lines not yet handed on
    qsizetype FLinesPerTurn = 1;  // fitted to the time share: fewer when lines are slow to handle
    bool FResumePosted = false;
    QTimer FHeldLineSilence;  // hands on a final line that never gets its line break
};
