/*
 * Publish appends topic, payload and retain flag only while the connected flag is set, and that
 * flag is true from construction; tests read the list with published or drain it with
 * takePublished, and one mutex guards both so that calls from other threads may interleave.
 */
#pragma once

#include "publishing/agent_publisher.h"
#include "support/qt_printers.h"

#include <QList>
#include <QString>

#include <mutex>

// An in-process publisher that keeps every publication it is given while "connected".
class RecordingPublisher : public IAgentPublisher {
public:
    struct Publication {
        QString topic;
        QString payload;
        bool retain = false;
        bool operator==(const Publication&) const = default;
        friend void PrintTo(const Publication& p, std::ostream* out) {
            *out << p.topic.toStdString() << " <- " << p.payload.toStdString() << (p.retain ? " (retained)" : "");
        }
    };

    // The quality of service is ignored, and every call returns 0 whether or not it was kept.
    quint16 Publish(const QString& topic, const QString& payload, TmqttQoS, bool retain) override {
        std::lock_guard lock(FGuard);
        if (FConnected) FPublished.append({topic, payload, retain});
        return 0;
    }
    bool IsConnected() const override {
        std::lock_guard lock(FGuard);
        return FConnected;
    }

    void setConnected(bool connected) {
        std::lock_guard lock(FGuard);
        FConnected = connected;
    }
    QList<Publication> published() const {
        std::lock_guard lock(FGuard);
        return FPublished;
    }
    QList<Publication> takePublished() {
        std::lock_guard lock(FGuard);
        // Swapping in an empty list returns everything noted so far, and the next call starts from
        // nothing.
        return std::exchange(FPublished, {});
    }

private:
    mutable std::mutex FGuard;
    bool FConnected = true;
    QList<Publication> FPublished;
};
