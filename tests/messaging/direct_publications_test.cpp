/*
 * Checks TDirectPublications, which queues QoS 0 MQTT PUBLISH packets and writes them to a socket
 * descriptor. The tests cover encoding against hand-written bytes, the size limits in Fits,
 * partial writes on a full socket resumed by the next writeTo, and a failed write to a closed
 * peer. Each append queues a packet. writeTo returns Written once all bytes are sent and Pending
 * while bytes remain; on Failed it leaves the queue empty.
 */
#include "messaging/direct_publications.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

namespace {

// The bytes of a QoS 0 PUBLISH as MQTT 3.1.1 lays them out, written out by hand.
std::string Packet(char firstByte, const std::string& lengthBytes, const std::string& topic,
                   const std::string& payload) {
    // The topic length takes two bytes with the high byte zero, so topics here must be shorter
    // than 256 bytes. QoS 0 carries no packet identifier.
    return std::string(1, firstByte) + lengthBytes + std::string{'\0', static_cast<char>(topic.size())} + topic +
           payload;
}

struct SocketPair {
    // The ends are non-blocking, so readAll returns when nothing is queued instead of waiting.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()), 0); }
    ~SocketPair() {
        for (const int end : ends)
            if (end >= 0) ::close(end);
    }
    std::string readAll() const {
        std::string bytes;
        std::array<char, 4096> chunk{};
        for (ssize_t got; (got = ::recv(ends[1], chunk.data(), chunk.size(), 0)) > 0;) bytes.append(chunk.data(), got);
        return bytes;
    }
    std::array<int, 2> ends{-1, -1};
};

TEST(DirectPublications, EncodesEachPublicationAsMqttLaysItOut) {
    struct Case {
        std::size_t payloadBytes;
        bool retain;
        char firstByte;
        std::string lengthBytes;  // remaining length = 2 + 3 (topic) + payload
    };
    // The remaining length is a base-128 varint whose high bit marks continuation. 128 is 0x80
    // 0x01; 16,383 is 0x7F plus 0x7F×128, giving 0xFF 0x7F; 16,384 needs three bytes. 0x31 is 0x30
    // with the retain bit set.
    const Case cases[] = {
        {1, false, '\x30', "\x06"},
        {1, true, '\x31', "\x06"},
        {122, false, '\x30', "\x7F"},                         // 127: the last length of one byte
        {123, false, '\x30', std::string("\x80\x01", 2)},     // 128
        {16'378, false, '\x30', std::string("\xFF\x7F", 2)},  // 16,383
        {16'379, false, '\x30', std::string("\x80\x80\x01", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payloadBytes);
        const std::string payload(c.payloadBytes, 'v');
        TDirectPublications publications;
        publications.append("a/b", payload, c.retain);
        SocketPair sockets;
        EXPECT_EQ(publications.writeTo(sockets.ends[0]), TDirectPublications::TWriteResult::Written);
        EXPECT_TRUE(publications.isEmpty());
        EXPECT_EQ(sockets.readAll(), Packet(c.firstByte, c.lengthBytes, "a/b", payload));
    }
}

TEST(DirectPublications, FitsWithinMqttBounds) {
    // The topic length field is two bytes, so 0xFFFF is the longest topic. 268,435,455 is the
    // largest remaining length, of which 2 + 3 bytes go to the topic.
    EXPECT_TRUE(TDirectPublications::Fits(0xFFFF, 1000));
    EXPECT_FALSE(TDirectPublications::Fits(0x10000, 0));
    EXPECT_TRUE(TDirectPublications::Fits(3, 268'435'455 - 5));
    EXPECT_FALSE(TDirectPublications::Fits(3, 268'435'455 - 4));
}

// A full socket keeps the rest for the next write: the peer gets every byte once, in order.
TEST(DirectPublications, WhatTheSocketDoesNotTakeWaitsForTheNextWrite) {
    SocketPair sockets;
    const int small = 4096;
    // A 4,096-byte send buffer cannot take the roughly 19 KB of 200 packets at once.
    ASSERT_EQ(::setsockopt(sockets.ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    TDirectPublications publications;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string payload = std::to_string(i) + std::string(90, 'x');
        publications.append("t/1", payload, false);
        // Payloads of 91 to 93 bytes keep the remaining length under 128, so each packet needs
        // only one length byte.
        expected += Packet('\x30', std::string(1, static_cast<char>(2 + 3 + payload.size())), "t/1", payload);
    }
    std::string received;
    int writes = 0;
    for (; writes < 1000; ++writes) {
        const TDirectPublications::TWriteResult result = publications.writeTo(sockets.ends[0]);
        // Draining the peer after each write makes room for the next one.
        received += sockets.readAll();
        if (result == TDirectPublications::TWriteResult::Written) break;
        ASSERT_EQ(result, TDirectPublications::TWriteResult::Pending);
        EXPECT_FALSE(publications.isEmpty());
    }
    EXPECT_GT(writes, 0) << "the socket took everything at once: the test shows nothing";
    received += sockets.readAll();
    EXPECT_EQ(received, expected);
}

// A peer that is gone fails the write without a SIGPIPE (which would end the process) and
// drops what was held: it belongs to the connection that died.
TEST(DirectPublications, ABrokenSocketFailsTheWriteAndDropsWhatWasHeld) {
    SocketPair sockets;
    ::close(sockets.ends[1]);
    sockets.ends[1] = -1;
    TDirectPublications publications;
    publications.append("t/1", "v", false);
    EXPECT_EQ(publications.writeTo(sockets.ends[0]), TDirectPublications::TWriteResult::Failed);
    EXPECT_TRUE(publications.isEmpty());
}

}  // namespace
