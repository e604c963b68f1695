#pragma once

#include <QString>
#include <QtGlobal>

// MQTT quality-of-service levels (3.1.1). The system publishes everything at most once.
enum class TmqttQoS { AtMostOnce = 0, AtLeastOnce = 1, ExactlyOnce = 2 };

// The one handle through which everything inside a machine agent publishes: the data
// process, the script error report, the spokesman and the notifiers. It hides the agent's
// MQTT connection. Publish may be called from any thread; while the connection is down a
// publication is dropped, never queued. The returned value carries no information.
class IAgentPublisher {
public:
    virtual ~IAgentPublisher() = default;
    virtual quint16 Publish(const QString& ATopic, const QString& APayload, TmqttQoS AQos = TmqttQoS::AtMostOnce,
                            bool ARetain = false) = 0;
    // The same with the payload in two parts, published joined: a publisher that can send the
    // parts as they are saves building the joined text.
    virtual quint16 PublishJoined(const QString& ATopic, const QString& AHead, const QString& ABody,
                                  TmqttQoS AQos = TmqttQoS::AtMostOnce, bool ARetain = false) {
        return Publish(ATopic, AHead + ABody, AQos, ARetain);
    }
    virtual bool IsConnected() const = 0;

    // Publications made between these calls may go out together: a line of a machine turns
    // into many small ones. Calls nest; both are ignored off the connection's own thread.
    virtual void HoldPublications() {}
    virtual void ReleasePublications() {}
};

// Holds the publisher's publications from construction until release(), which hands them to
// the socket. A caller that holds a lock releases after letting go of it, so that the write
// holds up no one waiting for that lock; a scope left early (an exception) releases at its end.
class TPublicationBatch {
public:
    explicit TPublicationBatch(IAgentPublisher& publisher) : FPublisher(publisher) { FPublisher.HoldPublications(); }
    ~TPublicationBatch() { release(); }
    TPublicationBatch(const TPublicationBatch&) = delete;
    TPublicationBatch& operator=(const TPublicationBatch&) = delete;

    void release() {
        if (!FHeld) return;
        FHeld = false;
        FPublisher.ReleasePublications();
    }

private:
    IAgentPublisher& FPublisher;
    bool FHeld = true;
};
