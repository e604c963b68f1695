#pragma once

#include <QList>
#include <QString>

#include <mutex>
#include <thread>

// A TLS server on a free port of 127.0.0.1, run by a thread of its own (the client under test
// runs on the main thread), that makes the handshake of every connection with the given
// certificate, notes the server name the client sent and whether the client accepted the
// certificate, and closes the connection.
class TlsHelloRecorder {
public:
    struct Hello {
        QString serverName;  // empty when the client sent none
        bool accepted = false;
    };

    TlsHelloRecorder(const QString& certificateFile, const QString& keyFile);
    ~TlsHelloRecorder();
    TlsHelloRecorder(const TlsHelloRecorder&) = delete;
    TlsHelloRecorder& operator=(const TlsHelloRecorder&) = delete;

    bool isListening() const { return FPort != 0; }
    quint16 port() const { return FPort; }
    QList<Hello> hellos() const;

private:
    void serve(struct ssl_ctx_st* context);
    void answer(struct ssl_ctx_st* context, int connection);

    int FListener = -1;
    int FStop = -1;  // an eventfd that ends the thread's wait
    quint16 FPort = 0;
    mutable std::mutex FGuard;
    QList<Hello> FHellos;
    std::thread FThread;
};
