#pragma once

#include "messaging/direct_publications.h"

#include <QDeadlineTimer>
#include <QObject>

#include <vector>

struct mosquitto;
class TClosingMqttLink;

// Broker connections that their clients let go of while the last of their output was not
// written yet: DISCONNECT behind a full socket buffer, or behind a connection still being
// made. A client's Disconnect hands its connection over and returns at once; here, on the main
// thread's event loop, each is written as its socket takes it and destroyed once written,
// broken or out of its grace time. The broker then still reads DISCONNECT and drops the last
// will. When the application's event loop ends, what is left is finished there and then,
// every connection side by side and each within what is left of its grace.
//
// Main thread only. Nothing of a handed-over connection reaches its former client: it must
// come without user data or callbacks.
class TClosingMqttLinks : public QObject {
public:
    // Takes the library object (and its socket) with the client's own publications that the
    // socket has not taken yet, which go first.
    static void Adopt(mosquitto* link, TDirectPublications unsent, QDeadlineTimer grace);
    // Connections still being finished.
    static int Count();
    // Writes what is left, waiting for the sockets within each connection's grace, and
    // destroys them all. For the end of the process, when no event loop will turn again.
    static void FinishAll();

private:
    explicit TClosingMqttLinks(QObject* application);
    ~TClosingMqttLinks() override;
    static TClosingMqttLinks& instance();
    void finishAll();
    void forget(TClosingMqttLink* link);

    std::vector<TClosingMqttLink*> FLinks;  // children still being finished
};
