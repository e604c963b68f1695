#include "messaging/mqtt_client.h"

#include "messaging/mqtt_link_output.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

// The client's transport: the socket's notifiers, every write in its order (the client's own
// publications first, then libmosquitto's queue), the cork of a batch, the drain, and the
// keep-alive.

namespace {

// Packets read per wake-up before the other sockets get their turn.
constexpr int kPacketsPerWake = 64;

}  // namespace

void TMqttClient::readSocket() {
    if (!FMosq || FSocket < 0) return;
    // One call reads one packet; a TLS record may hold several that the socket no longer
    // announces, so read until the socket has nothing more.
    for (int packet = 0; packet < kPacketsPerWake; ++packet) {
        errno = 0;
        const int rc = mosquitto_loop_read(FMosq, 1);
        const int savedErrno = errno;
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
            afterLibraryCall(rc, savedErrno);
            return;
        }
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) {
            updateWriteInterest();
            return;
        }
    }
    updateWriteInterest();
    QTimer::singleShot(0, this, guarded([this] { readSocket(); }));
}

void TMqttClient::writeSocket() {
    if (!FMosq || FSocket < 0) return;
    // While TLS is being negotiated only reading moves the handshake on (writing waits for
    // it); the write interest then rests until the peer has answered.
    const bool negotiating = FSettings.useTls && !FAttemptConnected;
    if (negotiating) {
        errno = 0;
        const int rc = mosquitto_loop_read(FMosq, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
            afterLibraryCall(rc, errno);
            return;
        }
    }
    writeQueued();
    if (negotiating && FWriteNotifier) FWriteNotifier->setEnabled(false);
}

void TMqttClient::keepAlive() {
    if (!FMosq || FSocket < 0) return;
    errno = 0;
    const int rc = mosquitto_loop_misc(FMosq);
    afterLibraryCall(rc, errno);
}

// libmosquitto closes the socket inside the call that failed; the notifiers must let go of
// the descriptor before the event loop could see it reused.
void TMqttClient::afterLibraryCall(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(FMosq) == FSocket) {
        updateWriteInterest();
        return;
    }
    attemptFailed(rc, savedErrno);
}

void TMqttClient::watchSocket() {
    unwatchSocket();
    FSocket = mosquitto_socket(FMosq);
    FReadNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    connect(FReadNotifier.get(), &QSocketNotifier::activated, this, guarded([this] { readSocket(); }));
    FWriteNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Write);
    FWriteNotifier->setEnabled(false);
    connect(FWriteNotifier.get(), &QSocketNotifier::activated, this, guarded([this] { writeSocket(); }));
}

void TMqttClient::unwatchSocket() {
    FReadNotifier.reset();
    FWriteNotifier.reset();
    FSocket = -1;
    FDirect.clear();
    settleDrain(false);
}

TLinkOutputWrite WriteLinkOutput(mosquitto* link, int socket, TDirectPublications& ownPublications) {
    switch (ownPublications.writeTo(socket)) {
        case TDirectPublications::TWriteResult::Pending:
            return {TLinkOutputWrite::TOutcome::Pending, MOSQ_ERR_SUCCESS, 0};
        case TDirectPublications::TWriteResult::Failed:
            return {TLinkOutputWrite::TOutcome::DirectFailed, MOSQ_ERR_ERRNO, errno};
        case TDirectPublications::TWriteResult::Written: break;
    }
    errno = 0;
    const int rc = mosquitto_loop_write(link, 1);
    return {TLinkOutputWrite::TOutcome::LibraryWrote, rc, errno};
}

// Main thread: what is queued goes to the socket now, as far as it takes it.
void TMqttClient::writeQueued() {
    if (!FMosq || FSocket < 0) return;
    const TLinkOutputWrite written = WriteLinkOutput(FMosq, FSocket, FDirect);
    switch (written.outcome) {
        case TLinkOutputWrite::TOutcome::Pending: updateWriteInterest(); return;
        case TLinkOutputWrite::TOutcome::DirectFailed: directWriteFailed(written.savedErrno); return;
        case TLinkOutputWrite::TOutcome::LibraryWrote: afterLibraryCall(written.rc, written.savedErrno); return;
    }
}

// A broken socket may have taken part of a packet, and libmosquitto, which owns it, would not
// notice before it next writes or reads: the link ends now, as when libmosquitto's own write
// fails, so that nothing more is sent or reported as sent on it. The next attempt (or the
// destruction) closes the descriptor.
void TMqttClient::directWriteFailed(int savedErrno) {
    ::shutdown(FSocket, SHUT_RDWR);
    attemptFailed(MOSQ_ERR_ERRNO, savedErrno);
}

// A line of a machine turns into many small publications: held until the batch ends, they go
// out with one call (the direct ones) and full segments. libmosquitto writes each of its
// packets on its own, so the socket is corked (TCP_CORK) while it writes a batch's.
void TMqttClient::HoldPublications() {
    if (QThread::currentThread() == thread()) ++FHeldBatches;
}

void TMqttClient::ReleasePublications() {
    if (QThread::currentThread() != thread() || FHeldBatches == 0 || --FHeldBatches > 0) return;
    if (!FMosq || FSocket < 0 || !mosquitto_want_write(FMosq)) {
        writeQueued();
        return;
    }
    const int on = 1;
    const bool corked = setsockopt(FSocket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
    const int socket = FSocket;
    writeQueued();
    // A failed write may have closed the socket; the descriptor is not touched after that.
    if (corked && FSocket == socket) {
        const int off = 0;
        setsockopt(FSocket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
}

bool TMqttClient::DirectWritingAllowed(int libraryMajor, int libraryMinor, bool threaded, int protocolVersion,
                                       bool tls) {
    return libraryMajor == 2 && libraryMinor == 0 && threaded && protocolVersion == MQTT_PROTOCOL_V311 && !tls;
}

// A QoS 0 publication of the main thread is encoded here when the link allows it and
// libmosquitto holds nothing of this connection's output (the order of the thread's
// publications holds); a topic libmosquitto refuses goes to it for its error.
bool TMqttClient::canPublishDirectly(TmqttQoS qos, bool topicPublishable, std::size_t payloadBytes,
                                     std::size_t topicBytes) const {
    return qos == TmqttQoS::AtMostOnce && topicPublishable && FDirectWriting && FSocket >= 0 &&
           TDirectPublications::Fits(topicBytes, payloadBytes) && !mosquitto_want_write(FMosq);
}

// A publication made off the main thread is queued; the main thread writes it (and what
// else came meanwhile: one call for many publications).
void TMqttClient::requestWriteInterest() {
    if (FWriteInterestQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FWriteInterestQueued = false;
            writeQueued();
        },
        Qt::QueuedConnection);
}

bool TMqttClient::outputPending() const {
    return FMosq && FSocket >= 0 && (!FDirect.isEmpty() || mosquitto_want_write(FMosq));
}

void TMqttClient::updateWriteInterest() {
    if (!FWriteNotifier || !FMosq) return;
    const bool pending = outputPending();
    FWriteNotifier->setEnabled(pending);
    settleDrain(pending);
}

bool TMqttClient::HasPendingOutput() {
    const bool pending = outputPending();
    FDrainAwaited = FDrainAwaited || pending;
    return pending;
}

// Any call that writes may write the last of what was pending (a subscription, a keep-alive,
// another batch), and a lost connection drops it: whoever waits is told either way, not only
// when the socket reports room.
void TMqttClient::settleDrain(bool pending) {
    if (!FDrainAwaited || pending) return;
    FDrainAwaited = false;
    queueEvent(&TMqttClient::drained);
}
