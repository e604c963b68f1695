#pragma once

#include "agents/agent_socket.h"
#include "util/log_types.h"
#include "util/timer_thread.h"

#include <QObject>
#include <QString>

#include <memory>

// The machine side of a machine agent: the TCP link with its first attempt one second after
// start, the daily handshake token on every connection, the keep-alive, the reconnection
// after a loss with the socket's growing wait (10 to 120 s), and the status texts
// ("Connected", "Disconnected", "Error: <n>"). What arrives is handed on in whole lines,
// deciphered when enciphered. Main thread only.
class TMachineLink : public QObject {
    Q_OBJECT

public:
    // log: the agent's log; socketLog: the shared "SOCKET" log. Throws MeltrixError for an
    // unusable address or port.
    TMachineLink(const QString& host, int port, TProcRegLog3 log, TProcRegLog3 socketLog);
    ~TMachineLink() override;

    void start();
    // Hands on a partial line still held (the agent is about to stop reading).
    void flushHeldLine();
    // Lets the machine wait while the broker cannot take its values as fast as they come.
    void setReadingPaused(bool paused) { FSocket->SetReadingPaused(paused); }
    // Ends the attempts and closes the link; nothing is signalled afterwards.
    void shutdown();

    // Takes whole lines, deciphered (a callback for the reason the socket's is one).
    void setReceiver(TAgentSocket::TReceiver receiver) { FReceiver = std::move(receiver); }

    TAgentSocket& socket() { return *FSocket; }

signals:
    void statusChanged(const QString& status);
    void connected();  // token sent, keep-alive running
    void lost();       // before the wait for the next attempt begins

private:
    void connectSocket();
    void onConnect();
    void onRead(const QString& lines);
    void onDisconnect();
    void onError(int errorCode);
    void connectionLost();
    void reconnect(int seconds);
    void stopPing();
    void setStatus(const QString& status);

    const QString FHost;
    const int FPort;
    TProcRegLog3 FLog;
    TProcRegLog3 FSocketLog;
    TAgentSocket::TReceiver FReceiver;
    bool FShutdown = false;
    std::unique_ptr<TAgentSocket> FSocket;
    std::unique_ptr<TTimerThread> FTimerConnectSocket;
    std::unique_ptr<TTimerThread> FTimerSocketPing;
};
