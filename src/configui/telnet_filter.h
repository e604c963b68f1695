#pragma once

#include <QByteArray>

// The telnet layer of a raw machine stream: machine adapters rarely speak telnet, but a
// terminal server in front of one may. Every option the peer offers or asks for is refused
// (WILL gets DONT, DO gets WONT), and every command sequence is taken out of what is shown.
// A sequence cut between two reads is completed by the next one.
class TTelnetFilter {
public:
    struct TResult {
        QByteArray data;   // the stream without telnet commands
        QByteArray reply;  // the refusals to send back
    };

    TResult filter(const QByteArray& bytes);

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };

    State FState = State::Data;
    char FCommand = 0;
};
