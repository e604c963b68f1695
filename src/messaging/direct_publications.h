#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// QoS 0 PUBLISH packets of the client's own thread, encoded here and written to the broker's
// socket with one call for a whole batch. libmosquitto writes every packet with a call of its
// own (and wakes its socket pair for each), which costs more than the rest of a value's way
// through the agent. What the socket does not take at once waits for the next write; nothing
// is kept for another connection.
class TDirectPublications {
public:
    enum class TWriteResult { Written, Pending, Failed };

    // MQTT bounds a packet's remaining length; a publication beyond it is not encoded here.
    static bool Fits(std::size_t topicBytes, std::size_t payloadBytes);

    void append(std::string_view topic, std::string_view payload, bool retain);
    // Written: nothing is held any more. Pending: the socket is full, the rest waits.
    // Failed: the socket is broken, errno tells why, and what was held is dropped (part of it
    // may have gone out: the connection cannot carry another packet).
    TWriteResult writeTo(int socket);
    void clear();
    bool isEmpty() const { return FWritten == FBytes.size(); }

private:
    std::string FBytes;
    std::size_t FWritten = 0;  // the front the socket already took
};
