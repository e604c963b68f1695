/*
 * Drives one machine's TCP link through a cycle of connect, read, loss and reconnect. The
 * constructor wires the socket's connected, disconnected and failed signals, and its line
 * receiver, to private handlers, each wrapped by boundary::Guarded under an origin tag. start
 * creates a one-shot connect timer. onConnect pauses that timer, sends the token and starts a
 * repeating ping timer. A disconnect or error stops the ping and, unless shutdown has set
 * FShutdown, restarts the paused connect timer with the socket's interval.
 */
#include "agents/machine_link.h"

#include "util/boundary.h"
#include "util/cipher.h"
#include "util/error.h"
#include "util/timing.h"

TMachineLink::TMachineLink(const QString& host, int port, TProcRegLog3 log, TProcRegLog3 socketLog)
    : FHost(host), FPort(port), FLog(std::move(log)), FSocketLog(std::move(socketLog)) {
    const auto guarded = [this](const char* origin, auto handler) {
        return boundary::Guarded(QString::fromLatin1(origin), FLog, std::move(handler));
    };
    FSocket = std::make_unique<TAgentSocket>(host, port);
    TAgentSocket* socket = FSocket.get();
    connect(socket, &TAgentSocket::connected, this, guarded("[TDMAgent.CSocketConnect]", [this] { onConnect(); }));
    connect(socket, &TAgentSocket::disconnected, this,
            guarded("[TDMAgent.CSocketDisconnect]", [this] { onDisconnect(); }));
    connect(socket, &TAgentSocket::failed, this,
            guarded("[TDMAgent.CSocketError]", [this](int errorCode) { onError(errorCode); }));
    FSocket->SetLogProc(FLog);
    // Lines arrive through a callback rather than a signal, and onRead deciphers them before
    // FReceiver sees them.
    FSocket->SetReceiver(guarded("[TelnetDataAvailable]", [this](const QString& lines) { onRead(lines); }));
}

TMachineLink::~TMachineLink() = default;

void TMachineLink::start() {
    // A second call does nothing once the connect timer exists.
    if (FTimerConnectSocket) return;
    // This timer runs once and starts at once, so the first connectSocket comes after
    // machineConnectDelay. The timer object is kept afterwards, so that reconnect can change its
    // interval and restart it.
    FTimerConnectSocket = std::make_unique<TTimerThread>(
        Timing::get().machineConnectDelay, [this](TTimerThread&) { connectSocket(); }, TTimerRepeat::OneExecution,
        TTimerStart::Running, FLog);
}

void TMachineLink::flushHeldLine() { FSocket->FlushHeldLine(); }

void TMachineLink::shutdown() {
    // FShutdown is set before the socket is disconnected, so a disconnect handler run by this
    // stops the ping but neither reports nor reconnects.
    FShutdown = true;
    TTimerThread::Dispose(FTimerConnectSocket);
    FSocket->Disconnect();
    stopPing();
}

void TMachineLink::connectSocket() {
    FLog(QStringLiteral("Connecting with machine on %1:%2...").arg(FHost).arg(FPort), false);
    FSocket->Connect();
    FLog(QStringLiteral("Waiting for connection response..."), false);
}

void TMachineLink::onConnect() {
    // marker holds the last step reached, so the logged trace tells which step threw. For example,
    // "5" means the token went out but the ping timer was not created.
    QString marker = QStringLiteral("1");
    try {
        // Pausing the timer here is what allows a later reconnect, because reconnect refuses a
        // connect timer that is not paused.
        if (FTimerConnectSocket) FTimerConnectSocket->PauseThread();
        marker = QStringLiteral("2");
        setStatus(QStringLiteral("Connected"));
        marker = QStringLiteral("3");
        FSocketLog(QStringLiteral("Conectado"), false);
        marker = QStringLiteral("4");
        FSocket->Send(cipher::TokenDoDia() + QStringLiteral("\r\n"));
        marker = QStringLiteral("5");
        // Each connection makes a new ping timer; a loss disposes of the previous one through
        // stopPing.
        FTimerSocketPing = std::make_unique<TTimerThread>(
            Timing::get().socketPing, [this](TTimerThread&) { FSocket->CheckIfConnectionIsAlive(); },
            TTimerRepeat::Repeating, TTimerStart::Running, FLog);
        marker = QStringLiteral("6");
        emit connected();
        marker = QStringLiteral("7");
    } catch (const std::exception& error) {
        FSocketLog(QStringLiteral("TDMAgent.CSocketConnect Trace: (") + marker + QStringLiteral(") Exception: ") +
                       ErrorMessage(error),
                   false);
    }
}

void TMachineLink::onRead(const QString& lines) {
    // Blocks still delivered after shutdown are dropped.
    if (FShutdown) return;
    QString marker = QStringLiteral("2");
    try {
        // If deciphering or the receiver throws, the exception is logged with the marker and that
        // block goes no further.
        const QString text = cipher::DecriptarTexto(lines);
        marker = QStringLiteral("3");
        if (FReceiver) FReceiver(text);
    } catch (const std::exception& error) {
        FLog(QStringLiteral("[TelnetDataAvailable]  | StrackTrace: ") + marker + QStringLiteral(" | ") +
                 ErrorMessage(error),
             false);
    }
}

void TMachineLink::onDisconnect() {
    // The ping stops even during shutdown, so no keep-alive check runs against a closed link.
    stopPing();
    if (FShutdown) return;
    setStatus(QStringLiteral("Disconnected"));
    FSocketLog(QStringLiteral("Desconectado"), false);
    connectionLost();
}

void TMachineLink::onError(int errorCode) {
    stopPing();
    if (FShutdown) return;
    setStatus(QStringLiteral("Error: ") + QString::number(errorCode));
    FSocketLog(QStringLiteral("Erro: ") + QString::number(errorCode), false);
    connectionLost();
}

void TMachineLink::stopPing() { TTimerThread::Dispose(FTimerSocketPing); }

void TMachineLink::setStatus(const QString& status) {
    FLog(QStringLiteral("Socket: ") + status, false);
    emit statusChanged(status);
}

void TMachineLink::connectionLost() {
    // The interval comes from the socket in seconds; reconnect converts it to milliseconds.
    const int seconds = FSocket->GetReconnectionTryInterval();
    FLog(QStringLiteral("Socket: Trying to reconnect in %1 seconds").arg(seconds), false);
    // lost is emitted before the timer is restarted, so listeners hear of the loss before any new
    // attempt.
    emit lost();
    reconnect(seconds);
}

void TMachineLink::reconnect(int seconds) {
    if (!FTimerConnectSocket) {
        FLog(QStringLiteral("Socket: not Assigned(FTimerConnectSocket)"), false);
        return;
    }
    // A running connect timer means an attempt is already pending, so a second loss reported
    // meanwhile schedules nothing more.
    if (!FTimerConnectSocket->IsPaused()) {
        FLog(QStringLiteral("Socket: not FTimerConnectSocket.IsPaused = configurado com: %1 ms")
                 .arg(FTimerConnectSocket->TimeMilliSeconds().count()),
             false);
        return;
    }
    // For example, 10 seconds times a reconnectSecond of 1000 ms gives a wait of 10000 ms.
    const std::chrono::milliseconds interval = seconds * Timing::get().reconnectSecond;
    FLog(QStringLiteral("Socket: FTimerConnectSocket.IsPaused = reiniciando com: %1 ms | mudando para: %2ms")
             .arg(FTimerConnectSocket->TimeMilliSeconds().count())
             .arg(interval.count()),
         false);
    FTimerConnectSocket->setTimeMilliSeconds(interval);
    FTimerConnectSocket->RestartThread();
    FLog(FTimerConnectSocket->IsPaused()
             ? QStringLiteral("[TDMAgent.reconnectMaquinaSocket] continuou pausada, verificar...")
             : QStringLiteral("[TDMAgent.reconnectMaquinaSocket] despausada com sucesso!"),
         false);
}
