#pragma once

#include "messaging/direct_publications.h"

struct mosquitto;

// How a broker link's output went to its socket.
struct TLinkOutputWrite {
    enum class TOutcome {
        Pending,       // the socket did not take all of the client's own publications: the rest and
                       // libmosquitto's queue wait for room
        DirectFailed,  // the socket is broken (savedErrno tells why); the own publications are dropped
        LibraryWrote,  // the own publications are out, then libmosquitto wrote: rc and savedErrno say how
    };
    TOutcome outcome;
    int rc;
    int savedErrno;
};

// Writes a link's output in its one order: the client's own publications first (libmosquitto's
// queue was empty when the first of them was made), then what libmosquitto queued. The client's
// transport writes its link with it, and so does a link the client handed over on Disconnect.
TLinkOutputWrite WriteLinkOutput(mosquitto* link, int socket, TDirectPublications& ownPublications);
