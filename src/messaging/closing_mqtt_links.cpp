#include "messaging/closing_mqtt_links.h"

#include "messaging/mqtt_link_output.h"
#include "util/boundary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>

namespace {

const QString Origin = QStringLiteral("[TClosingMqttLinks]");

QPointer<TClosingMqttLinks>& owner() {
    static QPointer<TClosingMqttLinks> instance;
    return instance;
}

}  // namespace

// One handed-over connection, driven as TMqttClient drives its own: the socket's notifiers
// read and write, and a TLS handshake still under way moves on only by reading.
class TClosingMqttLink : public QObject {
public:
    using Ended = std::function<void(TClosingMqttLink*)>;

    TClosingMqttLink(mosquitto* link, TDirectPublications unsent, QDeadlineTimer grace, Ended ended, QObject* parent)
        : QObject(parent),
          FLink(link),
          FSocket(mosquitto_socket(link)),
          FUnsent(std::move(unsent)),
          FGrace(grace),
          FEnded(std::move(ended)),
          FReadable(FSocket, QSocketNotifier::Read),
          FWritable(FSocket, QSocketNotifier::Write) {
        connect(&FReadable, &QSocketNotifier::activated, this, [this] { step([this] { onReadable(); }); });
        connect(&FWritable, &QSocketNotifier::activated, this, [this] { step([this] { onWritable(); }); });
        FExpiry.setSingleShot(true);
        connect(&FExpiry, &QTimer::timeout, this, [this] { step([this] { expire(); }); });
        FExpiry.start(static_cast<int>(std::min<qint64>(FGrace.remainingTime(), std::numeric_limits<int>::max())));
        updateInterest();
    }
    ~TClosingMqttLink() override { destroyLink(); }
    TClosingMqttLink(const TClosingMqttLink&) = delete;
    TClosingMqttLink& operator=(const TClosingMqttLink&) = delete;

    bool isOpen() const { return FLink != nullptr; }
    const QDeadlineTimer& grace() const { return FGrace; }
    // What a wait outside the event loop must watch for: what the notifiers watch.
    pollfd awaited() const { return {FSocket, static_cast<short>(POLLIN | (FWritable.isEnabled() ? POLLOUT : 0)), 0}; }

    void onReadable() {
        if (read()) write();
    }

    void onWritable() {
        if (negotiating() && !read()) return;
        write();
        // The handshake waits for the broker's answer: the socket's room says nothing meanwhile.
        if (isOpen() && negotiating()) FWritable.setEnabled(false);
    }

    void expire() {
        end(
            QStringLiteral("DISCONNECT was not written within the grace time; the broker may publish "
                           "the last will"));
    }

private:
    template <typename Work>
    void step(Work work) {
        boundary::AtBoundary(Origin, {}, work);
    }

    bool negotiating() const {
        const auto* session = static_cast<const SSL*>(mosquitto_ssl_get(FLink));
        return session && !SSL_is_init_finished(session);
    }

    // Also what the broker sends meanwhile is read (and dropped: no callback is left), so that
    // its end of the connection is seen.
    bool read() {
        errno = 0;
        const int rc = mosquitto_loop_read(FLink, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(FLink) == FSocket) return true;
        endAfter(rc);
        return false;
    }

    // libmosquitto closes the socket itself once DISCONNECT is written.
    void write() {
        const TLinkOutputWrite written = WriteLinkOutput(FLink, FSocket, FUnsent);
        switch (written.outcome) {
            case TLinkOutputWrite::TOutcome::Pending: updateInterest(); return;
            case TLinkOutputWrite::TOutcome::DirectFailed: endAfter(MOSQ_ERR_ERRNO); return;
            case TLinkOutputWrite::TOutcome::LibraryWrote: break;
        }
        if (written.rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FLink) != FSocket || !mosquitto_want_write(FLink)) {
            endAfter(written.rc);
            return;
        }
        updateInterest();
    }

    void updateInterest() { FWritable.setEnabled(!FUnsent.isEmpty() || mosquitto_want_write(FLink)); }

    void endAfter(int rc) {
        end(rc == MOSQ_ERR_SUCCESS ? QString()
                                   : QStringLiteral("The connection ended before DISCONNECT was written: ") +
                                         QString::fromUtf8(mosquitto_strerror(rc)));
    }

    void end(const QString& failure) {
        if (!isOpen()) return;
        if (!failure.isEmpty()) boundary::Report(Origin, failure, {});
        destroyLink();
        FEnded(this);
    }

    // The notifiers let go of the descriptor before libmosquitto closes it.
    void destroyLink() {
        FReadable.setEnabled(false);
        FWritable.setEnabled(false);
        FExpiry.stop();
        if (FLink) mosquitto_destroy(FLink);
        FLink = nullptr;
    }

    mosquitto* FLink;
    int FSocket;
    TDirectPublications FUnsent;
    QDeadlineTimer FGrace;
    Ended FEnded;
    QSocketNotifier FReadable;
    QSocketNotifier FWritable;
    QTimer FExpiry;
};

TClosingMqttLinks::TClosingMqttLinks(QObject* application) : QObject(application) {
    // The service's stop frees its agents and ends the loop right away: their connections are
    // finished before the process goes.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            [this] { boundary::AtBoundary(Origin, {}, [this] { finishAll(); }); });
}

TClosingMqttLinks::~TClosingMqttLinks() { finishAll(); }

TClosingMqttLinks& TClosingMqttLinks::instance() {
    if (!owner()) owner() = new TClosingMqttLinks(QCoreApplication::instance());
    return *owner();
}

void TClosingMqttLinks::Adopt(mosquitto* link, TDirectPublications unsent, QDeadlineTimer grace) {
    TClosingMqttLinks& links = instance();
    links.FLinks.push_back(new TClosingMqttLink(
        link, std::move(unsent), grace, [&links](TClosingMqttLink* ended) { links.forget(ended); }, &links));
}

int TClosingMqttLinks::Count() { return owner() ? static_cast<int>(owner()->FLinks.size()) : 0; }

void TClosingMqttLinks::FinishAll() {
    if (owner()) owner()->finishAll();
}

void TClosingMqttLinks::forget(TClosingMqttLink* link) {
    FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
    link->deleteLater();
}

// One wait for every socket, as long as the nearest grace allows, then a step for each that is
// ready; links that end leave the list as they do.
void TClosingMqttLinks::finishAll() {
    while (!FLinks.empty()) {
        std::vector<TClosingMqttLink*> waiting;
        std::vector<pollfd> awaited;
        qint64 waitMs = std::numeric_limits<int>::max();
        for (TClosingMqttLink* link : std::vector<TClosingMqttLink*>(FLinks)) {
            if (link->grace().hasExpired()) {
                link->expire();
                continue;
            }
            waiting.push_back(link);
            awaited.push_back(link->awaited());
            waitMs = std::min(waitMs, link->grace().remainingTime());
        }
        if (waiting.empty()) continue;
        if (::poll(awaited.data(), awaited.size(), static_cast<int>(waitMs)) < 0 && errno != EINTR) {
            boundary::Report(Origin, QStringLiteral("Waiting for the closing connections failed"), {});
            for (TClosingMqttLink* link : waiting) link->expire();
            return;
        }
        for (std::size_t index = 0; index < waiting.size(); ++index) {
            const short ready = awaited[index].revents;
            if ((ready & (POLLIN | POLLERR | POLLHUP)) != 0) waiting[index]->onReadable();
            if ((ready & POLLOUT) != 0 && waiting[index]->isOpen()) waiting[index]->onWritable();
        }
    }
}
