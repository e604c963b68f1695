#include "messaging/broker_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>

namespace broker_tls {

namespace {

QString openSslFailure(const char* step) {
    const unsigned long code = ERR_get_error();
    std::array<char, 256> text{};
    if (code != 0) ERR_error_string_n(code, text.data(), text.size());
    ERR_clear_error();
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step),
                                        code != 0 ? QString::fromUtf8(text.data()) : QStringLiteral("refused"));
}

// The name the certificate is checked against; none when the broker is given by its address.
const char* checkedName(SSL* session) { return X509_VERIFY_PARAM_get0_host(SSL_get0_param(session), 0); }

// libmosquitto names the host it was given (here an address) with SSL_set_tlsext_host_name just
// before it starts the handshake. The first message is built after this call, so putting the
// configured name back here is what the broker sees; SessionChecksAndNames tells when that
// stops holding. (OpenSSL hands the session over as const; setting its server name is what
// the library itself does with it at this point.)
void nameTheBroker(const SSL* constSession, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || !SSL_in_before(constSession)) return;
    SSL* session = const_cast<SSL*>(constSession);
    if (const char* name = checkedName(session)) SSL_set_tlsext_host_name(session, name);
}

bool checkOnly(SSL_CTX* context, const QByteArray& host) {
    X509_VERIFY_PARAM* parameters = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is matched against the certificate's addresses, a name against its names.
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.constData()) == 1) return true;
    ERR_clear_error();
    return X509_VERIFY_PARAM_set1_host(parameters, host.constData(), static_cast<size_t>(host.size())) == 1;
}

}  // namespace

void ContextFree::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

// Our own context rather than libmosquitto's: it would check the certificate against the host
// it connects to, which is the address we looked up.
Context NewContext(const QString& host, QString& failure) {
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        failure = openSslFailure("TLS context");
        return {};
    }
    // What the system's OpenSSL settings on Debian demand anyway, whatever a machine's file says.
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1) {
        failure = openSslFailure("TLS version");
        return {};
    }
    // The system's store: its folder and file, or the file SSL_CERT_FILE names.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        failure = openSslFailure("system CA certificates");
        return {};
    }
    if (!checkOnly(context.get(), host.toUtf8())) {
        failure = openSslFailure("broker name for the certificate check");
        return {};
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_info_callback(context.get(), &nameTheBroker);
    return context;
}

bool SessionChecksAndNames(const ssl_st* constSession, const QString& host) {
    if (!constSession) return false;
    SSL* session = const_cast<SSL*>(constSession);
    // libmosquitto's own verification (its "defaults") would replace ours with its callback.
    if (SSL_get_verify_mode(session) != SSL_VERIFY_PEER || SSL_get_verify_callback(session) != nullptr) return false;
    const char* checked = checkedName(session);
    if (checked && QString::fromUtf8(checked) != host) return false;
    // Not begun yet: the name goes in when it begins.
    if (SSL_in_before(session)) return true;
    const char* named = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
    return named && QString::fromUtf8(named) == host;
}

}  // namespace broker_tls
