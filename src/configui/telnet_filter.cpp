/*
 * Strips telnet commands from a byte stream with a small state machine. FState and FCommand
 * persist between calls, so a sequence split across two reads is finished by the next one. Option
 * offers and requests are answered with refusals collected in the reply.
 */
#include "configui/telnet_filter.h"

namespace {

constexpr char IAC = static_cast<char>(255);
constexpr char DONT = static_cast<char>(254);
constexpr char DO = static_cast<char>(253);
constexpr char WONT = static_cast<char>(252);
constexpr char WILL = static_cast<char>(251);
constexpr char SB = static_cast<char>(250);
constexpr char SE = static_cast<char>(240);

bool TakesOption(char command) { return command == WILL || command == WONT || command == DO || command == DONT; }

QByteArray Refusal(char command, char option) {
    // Always three bytes; for example, Refusal(DONT, x) gives IAC DONT x.
    const char sequence[] = {IAC, command, option};
    return QByteArray(sequence, sizeof sequence);
}

}  // namespace

TTelnetFilter::TResult TTelnetFilter::filter(const QByteArray& bytes) {
    TResult result;
    for (const char byte : bytes) {
        switch (FState) {
            case State::Data:
                if (byte == IAC)
                    FState = State::Command;
                else
                    result.data += byte;
                break;
            case State::Command:
                if (byte == IAC) {  // an escaped 255 is data
                    result.data += byte;
                    FState = State::Data;
                } else if (TakesOption(byte)) {
                    FCommand = byte;
                    FState = State::Option;
                } else {
                    // Any other command byte is dropped along with its IAC. SB starts a
                    // subnegotiation, whose bytes are all discarded.
                    FState = byte == SB ? State::Subnegotiation : State::Data;
                }
                break;
            case State::Option:
                // Example: IAC WILL x is answered with IAC DONT x, and IAC DO x with IAC WONT x.
                // WONT and DONT receive no answer.
                if (FCommand == WILL) result.reply += Refusal(DONT, byte);
                if (FCommand == DO) result.reply += Refusal(WONT, byte);
                FState = State::Data;
                break;
            case State::Subnegotiation:
                if (byte == IAC) FState = State::SubnegotiationCommand;
                break;
            // Only IAC SE ends a subnegotiation; IAC followed by any other byte goes on
            // discarding.
            case State::SubnegotiationCommand: FState = byte == SE ? State::Data : State::Subnegotiation; break;
        }
    }
    return result;
}
