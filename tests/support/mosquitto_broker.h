#pragma once

#include "messaging/mqtt_client.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private mosquitto broker for one test: listens on a free port of 127.0.0.1 only, with
// its configuration, password file, certificates and log in a temporary folder. It can be
// stopped and started again on the same port; the destructor kills it.
class MosquittoBroker {
public:
    struct Options {
        QString user{};  // when set, only this account is allowed; otherwise anyone
        QString password{};
        bool tls = false;  // TLS only, with a certificate for tlsName from a test CA
        QString tlsName = QStringLiteral("localhost");
        bool logPackets = false;  // every packet in the log ("Received PINGREQ from ..."), not only events
    };

    MosquittoBroker() = default;
    explicit MosquittoBroker(Options options);
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (the first time on a newly found free port, later on the same one)
    // and waits until it accepts connections.
    bool start();
    // Stops the broker and waits until the process is gone.
    void stop();
    // Ends the broker at once, as a crash would: its connections drop, nothing more is read.
    void kill();
    // A paused broker (SIGSTOP) reads nothing: what its clients send waits in the sockets'
    // buffers until it goes on, whatever the test's own event loop does meanwhile.
    void setPaused(bool paused);

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return FPort; }
    // Host, port, the account if any, and for a TLS broker "localhost" with TLS on.
    TMqttConnectionSettings connectionSettings() const;
    // The test CA that signed a TLS broker's certificate (PEM).
    QString caCertificateFile() const;
    // A TLS broker's own certificate and key (PEM), for another server that stands in for it.
    QString serverCertificateFile() const;
    QString serverKeyFile() const;
    QString log() const;

private:
    bool startOnPort(quint16 port);
    bool writeConfiguration(quint16 port);
    bool writePasswordFile();
    bool writeCertificates();
    bool waitUntilAccepting(quint16 port);

    QTemporaryDir FFolder;
    Options FOptions;
    quint16 FPort = 0;
    std::unique_ptr<QProcess> FProcess;
};
