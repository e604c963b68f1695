/*
 * Builds MQTT PUBLISH packets one after another in a single byte string and sends that string to a
 * socket without blocking. FWritten marks how much the socket has already taken, so a partial send
 * resumes there on the next writeTo. The buffer is cleared once everything is sent or the socket
 * fails.
 */
#include "messaging/direct_publications.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace {

constexpr std::uint8_t PublishPacket = 0x30;
constexpr std::uint8_t RetainFlag = 0x01;
constexpr std::size_t MaxRemainingLength = 268'435'455;  // four bytes of variable length
constexpr std::size_t TopicLengthBytes = 2;
// A burst leaves its buffer behind; beyond this it is given back once written.
constexpr std::size_t KeptCapacity = 256 * 1024;

}  // namespace

bool TDirectPublications::Fits(std::size_t topicBytes, std::size_t payloadBytes) {
    // The topic length field is two bytes. Because the topic is checked first, the subtraction
    // cannot wrap. A 10-byte topic allows a payload of up to 268,435,443 bytes.
    return topicBytes <= 0xFFFF && payloadBytes <= MaxRemainingLength - TopicLengthBytes - topicBytes;
}

void TDirectPublications::append(std::string_view topic, std::string_view payload, bool retain) {
    FBytes.push_back(static_cast<char>(PublishPacket | (retain ? RetainFlag : 0)));
    std::size_t remaining = TopicLengthBytes + topic.size() + payload.size();
    // This encodes the remaining length in 7-bit groups, low group first, with the high bit set
    // when another byte follows. For example, 200 becomes 0xC8 then 0x01.
    do {
        auto digit = static_cast<std::uint8_t>(remaining & 0x7F);
        remaining >>= 7;
        if (remaining > 0) digit |= 0x80;
        FBytes.push_back(static_cast<char>(digit));
    } while (remaining > 0);
    // The topic length is written big-endian.
    FBytes.push_back(static_cast<char>(topic.size() >> 8));
    FBytes.push_back(static_cast<char>(topic.size() & 0xFF));
    FBytes.append(topic);
    FBytes.append(payload);
}

TDirectPublications::TWriteResult TDirectPublications::writeTo(int socket) {
    while (!isEmpty()) {
        const ssize_t sent =
            ::send(socket, FBytes.data() + FWritten, FBytes.size() - FWritten, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            FWritten += static_cast<std::size_t>(sent);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return TWriteResult::Pending;
        } else if (errno != EINTR) {
            // errno is saved because clear() may free memory before the caller reads errno.
            const int failure = errno;
            clear();
            errno = failure;
            return TWriteResult::Failed;
        }
    }
    clear();
    return TWriteResult::Written;
}

void TDirectPublications::clear() {
    if (FBytes.capacity() > KeptCapacity)
        std::string().swap(FBytes);
    else
        FBytes.clear();
    FWritten = 0;
}
