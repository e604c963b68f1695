#pragma once

#include <QString>

#include <memory>

struct ssl_ctx_st;
struct ssl_st;

// The TLS of a broker connection that is made to an address looked up beforehand (the event
// loop must not wait on the resolver), while the certificate is still checked against the
// broker's name as the user configured it, and that name is the one the session sends (SNI).
namespace broker_tls {

struct ContextFree {
    void operator()(ssl_ctx_st* context) const;
};
using Context = std::unique_ptr<ssl_ctx_st, ContextFree>;

// A client context that trusts the system's CA certificates (and the file SSL_CERT_FILE
// names), refuses a peer it cannot verify and accepts only a certificate for `host` (a name,
// or an address written as one). Every session made from it names `host` in its first
// message whatever server name it was given. Empty, with the reason in `failure`, when OpenSSL
// refuses a step.
Context NewContext(const QString& host, QString& failure);

// Whether the session checks the peer as the context above does and, once its handshake has
// begun, named `host`: what the library that owns the session did with it leaves it so.
bool SessionChecksAndNames(const ssl_st* session, const QString& host);

}  // namespace broker_tls
