/*
 * Runs a blocking OpenSSL server on one background thread: the constructor loads the certificate
 * and key, binds a loopback socket on a system-chosen port and starts serve, which polls the
 * listener and an eventfd, answers one connection at a time and appends one Hello per connection
 * under a mutex; the destructor writes the eventfd to end the loop and joins.
 */
#include "support/tls_hello_recorder.h"

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace {

constexpr int kHandshakeTimeoutSeconds = 5;

SSL_CTX* serverContext(const QString& certificateFile, const QString& keyFile) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // If either file fails to load, the context is freed and null is returned.
    if (context && SSL_CTX_use_certificate_chain_file(context, certificateFile.toUtf8().constData()) == 1 &&
        SSL_CTX_use_PrivateKey_file(context, keyFile.toUtf8().constData(), SSL_FILETYPE_PEM) == 1)
        return context;
    SSL_CTX_free(context);
    return nullptr;
}

}  // namespace

TlsHelloRecorder::TlsHelloRecorder(const QString& certificateFile, const QString& keyFile) {
    SSL_CTX* context = serverContext(certificateFile, keyFile);
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FStop = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // If any step fails, no thread starts and FPort stays 0, so isListening answers false.
    if (!context || FListener < 0 || FStop < 0 ||
        ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListener, 8) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        SSL_CTX_free(context);
        return;
    }
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this, context] {
        serve(context);
        SSL_CTX_free(context);
    });
}

TlsHelloRecorder::~TlsHelloRecorder() {
    if (FThread.joinable()) {
        const eventfd_t stop = 1;
        eventfd_write(FStop, stop);
        FThread.join();
    }
    if (FListener >= 0) ::close(FListener);
    if (FStop >= 0) ::close(FStop);
}

QList<TlsHelloRecorder::Hello> TlsHelloRecorder::hellos() const {
    std::lock_guard lock(FGuard);
    return FHellos;
}

void TlsHelloRecorder::serve(SSL_CTX* context) {
    for (;;) {
        std::array<pollfd, 2> awaited{{{FListener, POLLIN, 0}, {FStop, POLLIN, 0}}};
        // A stop signal ends the loop even when a connection is also waiting; a poll error ends it
        // too.
        if (::poll(awaited.data(), awaited.size(), -1) < 0 || awaited[1].revents != 0) return;
        const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(context, connection);
        ::close(connection);
    }
}

void TlsHelloRecorder::answer(SSL_CTX* context, int connection) {
    const timeval timeout{kHandshakeTimeoutSeconds, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* session = SSL_new(context);
    SSL_set_fd(session, connection);
    Hello hello;
    hello.accepted = SSL_accept(session) == 1;
    // The server name is read even after a failed handshake, because it arrives in the client's
    // first handshake message.
    if (const char* name = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name))
        hello.serverName = QString::fromUtf8(name);
    // Only a completed handshake is closed with a shutdown alert.
    if (hello.accepted) SSL_shutdown(session);
    SSL_free(session);
    std::lock_guard lock(FGuard);
    FHellos.append(hello);
}
