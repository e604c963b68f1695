// Counts the values the process under test publishes, doing as little as possible per message
// so that it is never the bottleneck: one thread, epoll, MQTT 3.1.1 parsed by hand.
//
//   load_counter --listen PORT    [--serial-prefix P] [--marked N] [--status FILE]   a broker for publishers
//   load_counter --subscribe PORT [--serial-prefix P] [--marked N] [--ask-alive D] [--status FILE]
//                                                                     a subscriber of "#"
//
// A value is a PUBLISH on /IoT/<serial>/DADOS whose payload is <tag>|<integer>, or
// <tag>|<integer>_<microseconds> when the source stamped it with the CLOCK_MONOTONIC time it made
// the line. Per serial and tag the last value is kept: an equal one is a duplicate, a smaller
// one a reordering. Every /IoT/<serial>/... topic of a serial starting with the prefix marks the
// serial as seen (its agent is connected). The status file, rewritten a few times a second and
// on SIGTERM, holds the counts and the CLOCK_MONOTONIC times of the first and last value; the
// one written on SIGTERM also the delivery latency of the stamped values (p50, p99, max): of
// all, of those not from the first N serials (--marked N: <prefix>0001 to N, set apart), and of
// those made from 5 s after the first one on (once a disturbance at the start has settled).
// With --ask-alive DESCRIPTION a subscriber also asks the installation /IoT/<DESCRIPTION>/ISLIVE
// once a second and reports how many answers came and how long the slowest took.

#include "load_common.h"

#include <arpa/inet.h>
#include <sys/epoll.h>

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using namespace load;

constexpr int64_t PingEveryNs = 30'000'000'000;  // half the keep-alive we announce
constexpr size_t ReadChunk = 256 * 1024;
constexpr std::string_view DroppedTopic = "$SYS/broker/publish/messages/dropped";
constexpr int64_t SettledAfterUs = 5'000'000;
constexpr int64_t AskAliveEveryNs = 1'000'000'000;

enum PacketType : uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Pubrec = 5,
    Pubrel = 6,
    Pubcomp = 7,
    Subscribe = 8,
    Suback = 9,
    Unsubscribe = 10,
    Unsuback = 11,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// How long the stamped values took, from the line's making to their arrival here.
class Latencies {
public:
    void add(int64_t stampUs, int64_t nowUs, bool marked);
    // p50, p99 and max of the three groups, in microseconds; sorts, so only for the last status.
    void appendTo(std::string& json);

private:
    struct Sample {
        int64_t stampUs;
        int64_t latencyUs;
        bool marked;
    };
    static void appendGroup(std::string& json, const char* name, std::vector<int64_t> latencies);

    std::vector<Sample> samples_;
    int64_t firstStampUs_ = -1;
};

void Latencies::add(int64_t stampUs, int64_t nowUs, bool marked) {
    if (firstStampUs_ < 0 || stampUs < firstStampUs_) firstStampUs_ = stampUs;
    samples_.push_back({stampUs, nowUs - stampUs, marked});
}

void Latencies::appendTo(std::string& json) {
    std::vector<int64_t> all, unmarked, settled;
    for (const Sample& sample : samples_) {
        all.push_back(sample.latencyUs);
        if (!sample.marked) unmarked.push_back(sample.latencyUs);
        if (sample.stampUs >= firstStampUs_ + SettledAfterUs) settled.push_back(sample.latencyUs);
    }
    appendGroup(json, "latency", std::move(all));
    appendGroup(json, "latency_unmarked", std::move(unmarked));
    appendGroup(json, "latency_settled", std::move(settled));
}

void Latencies::appendGroup(std::string& json, const char* name, std::vector<int64_t> latencies) {
    const std::string prefix(name);
    AppendField(json, (prefix + "_count").c_str(), latencies.size());
    if (latencies.empty()) return;
    const auto at = [&](double share) {
        const auto index = static_cast<size_t>(std::max(0.0, share * static_cast<double>(latencies.size()) - 1));
        std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(index), latencies.end());
        return latencies[index];
    };
    AppendField(json, (prefix + "_p50_us").c_str(), at(0.5));
    AppendField(json, (prefix + "_p99_us").c_str(), at(0.99));
    AppendField(json, (prefix + "_max_us").c_str(), *std::max_element(latencies.begin(), latencies.end()));
}

// What arrived, independent of the transport.
class Tally {
public:
    Tally(std::string prefix, int marked) : prefix_(std::move(prefix)), marked_(marked) {}

    void publish(std::string_view topic, std::string_view payload, int64_t nowNs);
    void malformedPacket() { ++malformed_; }
    void appendTo(std::string& json) const;
    void appendLatenciesTo(std::string& json) { latencies_.appendTo(json); }

private:
    struct Series {
        int64_t last = 0;
        bool marked = false;
    };

    void value(std::string_view serial, std::string_view payload, int64_t nowNs);
    void seen(std::string_view serial);
    bool marked(std::string_view serial) const;

    std::string prefix_;
    int marked_;
    std::unordered_map<std::string, Series, StringHash, std::equal_to<>> last_;
    Latencies latencies_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> serials_;
    std::string key_;  // reused: no allocation per value once warm
    uint64_t delivered_ = 0;
    uint64_t duplicates_ = 0;
    uint64_t reordered_ = 0;
    uint64_t malformed_ = 0;
    uint64_t other_ = 0;
    int64_t brokerDropped_ = -1;
    int64_t firstNs_ = 0;
    int64_t lastNs_ = 0;
};

void Tally::publish(std::string_view topic, std::string_view payload, int64_t nowNs) {
    constexpr std::string_view Root = "/IoT/";
    if (topic == DroppedTopic) {
        std::from_chars(payload.data(), payload.data() + payload.size(), brokerDropped_);
        return;
    }
    const size_t slash = topic.starts_with(Root) ? topic.find('/', Root.size()) : std::string_view::npos;
    if (slash == std::string_view::npos || slash == Root.size()) {
        ++other_;
        return;
    }
    const std::string_view serial = topic.substr(Root.size(), slash - Root.size());
    seen(serial);
    if (topic.substr(slash + 1) == "DADOS")
        value(serial, payload, nowNs);
    else
        ++other_;
}

void Tally::seen(std::string_view serial) {
    if (!serial.starts_with(prefix_) || serials_.find(serial) != serials_.end()) return;
    serials_.emplace(serial);
}

// <prefix>0001 to <prefix>N.
bool Tally::marked(std::string_view serial) const {
    if (!serial.starts_with(prefix_)) return false;
    int number = 0;
    const std::string_view digits = serial.substr(prefix_.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && number >= 1 && number <= marked_;
}

void Tally::value(std::string_view serial, std::string_view payload, int64_t nowNs) {
    const size_t bar = payload.find('|');
    int64_t number = 0;
    int64_t stampUs = -1;
    const char* digits = bar == std::string_view::npos ? nullptr : payload.data() + bar + 1;
    const char* end = payload.data() + payload.size();
    const auto parsed = digits && digits != end ? std::from_chars(digits, end, number) : std::from_chars_result{};
    const bool stamped = parsed.ptr && parsed.ptr != end && *parsed.ptr == '_' &&
                         std::from_chars(parsed.ptr + 1, end, stampUs).ptr == end;
    if (bar == 0 || !digits || parsed.ec != std::errc() || !parsed.ptr || (parsed.ptr != end && !stamped)) {
        ++malformed_;
        return;
    }
    ++delivered_;
    if (firstNs_ == 0) firstNs_ = nowNs;
    lastNs_ = nowNs;
    key_.assign(serial);
    key_ += '|';
    key_.append(payload.data(), bar);
    auto found = last_.find(key_);
    if (found == last_.end()) {
        found = last_.emplace(key_, Series{number, marked(serial)}).first;
    } else if (number == found->second.last) {
        ++duplicates_;
    } else if (number < found->second.last) {
        ++reordered_;
    } else {
        found->second.last = number;
    }
    if (stamped) latencies_.add(stampUs, nowNs / 1000, found->second.marked);
}

void Tally::appendTo(std::string& json) const {
    AppendField(json, "delivered", delivered_);
    AppendField(json, "duplicates", duplicates_);
    AppendField(json, "reordered", reordered_);
    AppendField(json, "malformed", malformed_);
    AppendField(json, "other", other_);
    AppendField(json, "serials_seen", serials_.size());
    AppendField(json, "series", last_.size());
    AppendField(json, "broker_dropped", brokerDropped_);
    AppendField(json, "first_ns", firstNs_);
    AppendField(json, "last_ns", lastNs_);
}

// Unread input of one connection; packets are parsed in place.
struct Peer {
    uint64_t key = 0;  // its epoll key
    int fd = -1;
    std::vector<char> in;
    size_t begin = 0;
    size_t end = 0;
    std::string out;  // only when the socket would not take a reply at once
    bool watchingOut = false;
};

struct Options {
    int listenPort = -1;
    int brokerPort = -1;
    int marked = 0;
    std::string askAlive;  // the installation's description
    std::string prefix;
    std::string status;
};

class Counter {
public:
    explicit Counter(const Options& options) : options_(options), tally_(options.prefix, options.marked) {}
    int run();

private:
    void start();
    void connectToBroker();
    void dispatch(const epoll_event& event);
    void acceptAll();
    bool readFrom(Peer& peer);
    bool parse(Peer& peer);
    bool handle(Peer& peer, uint8_t header, std::string_view body);
    bool handlePublish(Peer& peer, uint8_t flags, std::string_view body);
    bool handleSubscribe(Peer& peer, std::string_view body);
    bool handleAck(Peer& peer, uint8_t type, std::string_view body);
    Peer& addPeer(int fd);
    void reply(Peer& peer, std::string_view bytes);
    void flush(Peer& peer);
    void close(uint64_t key);
    void keepAlive();
    void askAlive();
    void writeStatus(bool last = false);
    bool subscriber() const { return options_.brokerPort >= 0; }

    Options options_;
    Tally tally_;
    int epoll_ = -1;
    int listener_ = -1;
    int signals_ = -1;
    bool stopping_ = false;
    bool subscribed_ = false;
    int exitCode_ = 0;
    uint64_t nextKey_ = FirstPeerKey;
    uint64_t accepted_ = 0;
    std::unordered_map<uint64_t, Peer> peers_;
    int64_t nowNs_ = 0;
    int64_t nextStatusNs_ = 0;
    int64_t nextPingNs_ = 0;
    int64_t nextAskNs_ = 0;
    std::vector<int64_t> askedNs_;  // unanswered questions, oldest first
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    int64_t slowestAnswerNs_ = 0;
};

int Counter::run() {
    start();
    epoll_event events[256];
    while (!stopping_) {
        const int count = epoll_wait(epoll_, events, 256, 100);
        if (count < 0 && errno != EINTR) Fail("epoll_wait");
        nowNs_ = MonotonicNs();
        for (int i = 0; i < count; ++i) dispatch(events[i]);
        if (subscriber()) keepAlive();
        if (subscriber() && !options_.askAlive.empty()) askAlive();
        if (nowNs_ >= nextStatusNs_) writeStatus();
    }
    writeStatus(true);
    return exitCode_;
}

void Counter::start() {
    RaiseFileLimit();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    signals_ = SignalDescriptor({SIGTERM, SIGINT});
    Watch(epoll_, EPOLL_CTL_ADD, signals_, SignalKey);
    if (subscriber()) return connectToBroker();
    listener_ = ListenOnLoopback(options_.listenPort);
    Watch(epoll_, EPOLL_CTL_ADD, listener_, ListenKey);
    writeStatus();
}

uint16_t Word(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]));
}

// Level 4 is 3.1.1 ("MQTT"), level 3 the older 3.1 ("MQIsdp").
bool KnownProtocol(std::string_view connect) {
    if (connect.size() < 2) return false;
    const size_t level = 2 + Word(connect, 0);
    return level < connect.size() && (connect[level] == 4 || connect[level] == 3);
}

// A whole packet: the fixed header byte, the remaining length, the rest.
std::string Packet(uint8_t header, std::string_view rest) {
    std::string packet(1, static_cast<char>(header));
    size_t length = rest.size();
    do {
        uint8_t digit = length % 128;
        length /= 128;
        if (length != 0) digit |= 0x80;
        packet += static_cast<char>(digit);
    } while (length != 0);
    packet += rest;
    return packet;
}

std::string Utf8Field(std::string_view text) {
    std::string field{static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)};
    return field.append(text);
}

std::string ConnectPacket() {
    const std::string clientId = "load-counter-" + std::to_string(getpid());
    // Protocol "MQTT" level 4 (3.1.1), clean session, keep-alive 60 s.
    std::string body = Utf8Field("MQTT");
    body.append("\x04\x02\x00\x3c", 4);
    body += Utf8Field(clientId);
    return Packet(0x10, body);
}

// "#" does not match the $SYS topics: the broker's count of dropped messages is asked for by name.
std::string SubscribePacket() {
    std::string body("\x00\x01", 2);  // packet identifier 1
    body += Utf8Field("#");
    body += '\0';
    body += Utf8Field(DroppedTopic);
    body += '\0';
    return Packet(0x82, body);
}

void Counter::connectToBroker() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options_.brokerPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A large receive buffer lets the broker hand over bursts without queueing them itself.
    const int buffer = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("connect to the broker");
    SetNonBlocking(fd);
    SetNoDelay(fd);
    reply(addPeer(fd), ConnectPacket());
    nextPingNs_ = MonotonicNs() + PingEveryNs;
    writeStatus();
}

void Counter::dispatch(const epoll_event& event) {
    const uint64_t key = event.data.u64;
    if (key == SignalKey) {
        while (TakeSignal(signals_) != 0) stopping_ = true;
        return;
    }
    if (key == ListenKey) return acceptAll();
    const auto found = peers_.find(key);
    if (found == peers_.end()) return;
    Peer& peer = found->second;
    if ((event.events & EPOLLOUT) && !peer.out.empty()) flush(peer);
    if ((event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !readFrom(peer)) close(key);
}

void Counter::acceptAll() {
    while (true) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        SetNoDelay(fd);
        addPeer(fd);
        ++accepted_;
    }
}

Peer& Counter::addPeer(int fd) {
    const uint64_t key = nextKey_++;
    Peer& peer = peers_[key];
    peer.key = key;
    peer.fd = fd;
    Watch(epoll_, EPOLL_CTL_ADD, fd, key);
    return peer;
}

// What is left unparsed is the start of one packet: moving it to the front costs little.
void MakeRoom(Peer& peer) {
    if (peer.begin != 0) {
        std::memmove(peer.in.data(), peer.in.data() + peer.begin, peer.end - peer.begin);
        peer.end -= peer.begin;
        peer.begin = 0;
    }
    if (peer.in.size() - peer.end < ReadChunk / 2) peer.in.resize(peer.end + ReadChunk);
}

// Reads what the socket holds and handles every whole packet; false when the peer is done.
bool Counter::readFrom(Peer& peer) {
    for (int reads = 0; reads < 4; ++reads) {
        MakeRoom(peer);
        const ssize_t got = recv(peer.fd, peer.in.data() + peer.end, peer.in.size() - peer.end, 0);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        nowNs_ = MonotonicNs();  // the arrival of these packets, for the latency of their values
        peer.end += static_cast<size_t>(got);
        if (!parse(peer)) return false;
        if (static_cast<size_t>(got) < ReadChunk / 2) return true;
    }
    return true;
}

bool Counter::parse(Peer& peer) {
    while (peer.end - peer.begin >= 2) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(peer.in.data() + peer.begin);
        const size_t available = peer.end - peer.begin;
        size_t length = 0;
        size_t position = 1;
        for (int shift = 0;; shift += 7, ++position) {
            if (shift > 21) {
                tally_.malformedPacket();
                return false;
            }
            if (position >= available) return true;
            length |= static_cast<size_t>(bytes[position] & 0x7F) << shift;
            if ((bytes[position] & 0x80) == 0) break;
        }
        const size_t total = position + 1 + length;
        if (available < total) return true;
        const std::string_view body(reinterpret_cast<const char*>(bytes) + position + 1, length);
        if (!handle(peer, bytes[0], body)) return false;
        peer.begin += total;
    }
    return true;
}

bool Counter::handle(Peer& peer, uint8_t header, std::string_view body) {
    const uint8_t type = header >> 4;
    switch (type) {
        case Publish: return handlePublish(peer, header & 0x0F, body);
        case Connect:
            // Return code 1 refuses a protocol level we do not parse.
            reply(peer, std::string_view(KnownProtocol(body) ? "\x20\x02\x00\x00" : "\x20\x02\x00\x01", 4));
            return true;
        case Subscribe: return handleSubscribe(peer, body);
        case Unsubscribe:
            if (body.size() < 2) break;
            reply(peer, Packet(0xB0, body.substr(0, 2)));
            return true;
        case Pubrel:
            if (body.size() < 2) break;
            reply(peer, Packet(0x70, body.substr(0, 2)));
            return true;
        case Pingreq: reply(peer, std::string_view("\xD0\x00", 2)); return true;
        case Disconnect: return false;
        default: return handleAck(peer, type, body);
    }
    tally_.malformedPacket();
    return false;
}

bool Counter::handlePublish(Peer& peer, uint8_t flags, std::string_view body) {
    const int qos = (flags >> 1) & 3;
    const size_t topicLength = body.size() >= 2 ? Word(body, 0) : 0;
    const size_t idLength = qos > 0 ? 2 : 0;
    if (body.size() < 2 || qos == 3 || body.size() < 2 + topicLength + idLength) {
        tally_.malformedPacket();
        return false;
    }
    const std::string_view topic = body.substr(2, topicLength);
    const std::string_view id = body.substr(2 + topicLength, idLength);
    if (!options_.askAlive.empty() && topic == "/IoT/" + options_.askAlive + "/ISLIVE/RESPONSE" && !askedNs_.empty()) {
        ++answered_;
        slowestAnswerNs_ = std::max(slowestAnswerNs_, nowNs_ - askedNs_.front());
        askedNs_.erase(askedNs_.begin());
    } else {
        tally_.publish(topic, body.substr(2 + topicLength + idLength), nowNs_);
    }
    if (qos == 1) reply(peer, Packet(0x40, id));
    if (qos == 2) reply(peer, Packet(0x50, id));
    return true;
}

// Every filter is granted QoS 0: the counter never acknowledges more than it needs to.
bool Counter::handleSubscribe(Peer& peer, std::string_view body) {
    if (body.size() < 2) {
        tally_.malformedPacket();
        return false;
    }
    std::string rest(body.substr(0, 2));  // the packet identifier, then a return code per filter
    for (size_t position = 2; position < body.size();) {
        if (position + 2 > body.size()) break;
        position += 2 + Word(body, position) + 1;
        rest += '\0';
    }
    reply(peer, Packet(0x90, rest));
    return true;
}

// Answers a subscriber gets from its broker; a publisher's acknowledgements need nothing.
bool Counter::handleAck(Peer& peer, uint8_t type, std::string_view body) {
    if (type == Connack) {
        if (body.size() < 2 || body[1] != 0) {
            std::fprintf(stderr, "load_counter: the broker refused the connection\n");
            exitCode_ = 1;
            return false;
        }
        reply(peer, SubscribePacket());
        return true;
    }
    if (type == Suback) {
        subscribed_ = body.size() >= 3 && static_cast<uint8_t>(body[2]) != 0x80;
        writeStatus();
        return true;
    }
    if (type == Puback || type == Pubrec || type == Pubcomp || type == Unsuback || type == Pingresp) return true;
    tally_.malformedPacket();
    return false;
}

void Counter::reply(Peer& peer, std::string_view bytes) {
    if (peer.out.empty()) {
        const ssize_t sent = send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes.size())) return;
        bytes.remove_prefix(sent > 0 ? static_cast<size_t>(sent) : 0);
    }
    peer.out.append(bytes);
    flush(peer);
}

void Counter::flush(Peer& peer) {
    const ssize_t sent = send(peer.fd, peer.out.data(), peer.out.size(), MSG_NOSIGNAL);
    if (sent > 0) peer.out.erase(0, static_cast<size_t>(sent));
    const bool waiting = !peer.out.empty();
    if (waiting == peer.watchingOut) return;
    peer.watchingOut = waiting;
    Watch(epoll_, EPOLL_CTL_MOD, peer.fd, peer.key, waiting);
}

void Counter::close(uint64_t key) {
    const auto found = peers_.find(key);
    ::close(found->second.fd);
    peers_.erase(found);
    if (!subscriber()) return;
    std::fprintf(stderr, "load_counter: the broker closed the connection\n");
    exitCode_ = exitCode_ == 0 ? 1 : exitCode_;
    stopping_ = true;
}

// We only ever send CONNECT and SUBSCRIBE, so a PINGREQ every half keep-alive keeps us alive.
void Counter::keepAlive() {
    if (nowNs_ < nextPingNs_) return;
    nextPingNs_ = nowNs_ + PingEveryNs;
    for (auto& [key, peer] : peers_) reply(peer, std::string_view("\xC0\x00", 2));
}

// The installation answers every question; one still unanswered counts as slow as it is old.
void Counter::askAlive() {
    if (!subscribed_ || nowNs_ < nextAskNs_) return;
    nextAskNs_ = nowNs_ + AskAliveEveryNs;
    for (auto& [key, peer] : peers_) reply(peer, Packet(0x30, Utf8Field("/IoT/" + options_.askAlive + "/ISLIVE")));
    askedNs_.push_back(nowNs_);
    ++asked_;
}

void Counter::writeStatus(bool last) {
    nextStatusNs_ = MonotonicNs() + StatusEveryNs;
    std::string json = "{";
    AppendField(json, "port", listener_ >= 0 ? BoundPort(listener_) : options_.brokerPort);
    AppendField(json, "subscribed", subscribed_ ? 1 : 0);
    AppendField(json, "connections", peers_.size());
    AppendField(json, "accepted", accepted_);
    tally_.appendTo(json);
    if (last) tally_.appendLatenciesTo(json);
    AppendField(json, "alive_asked", asked_);
    AppendField(json, "alive_answered", answered_);
    const int64_t oldestOpen = askedNs_.empty() ? 0 : MonotonicNs() - askedNs_.front();
    AppendField(json, "alive_slowest_us", std::max(slowestAnswerNs_, oldestOpen) / 1000);
    AppendField(json, "now_ns", MonotonicNs());
    json += "}\n";
    WriteFileAtomically(options_.status, json);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view name(argv[i]);
        if (name == "--listen")
            options.listenPort = ParseNumber<int>(argv[i], argv[i + 1]);
        else if (name == "--subscribe")
            options.brokerPort = ParseNumber<int>(argv[i], argv[i + 1]);
        else if (name == "--serial-prefix")
            options.prefix = argv[i + 1];
        else if (name == "--marked")
            options.marked = ParseNumber<int>(argv[i], argv[i + 1]);
        else if (name == "--ask-alive")
            options.askAlive = argv[i + 1];
        else if (name == "--status")
            options.status = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    if (argc % 2 == 0 || (options.listenPort < 0) == (options.brokerPort < 0)) {
        std::fprintf(stderr,
                     "usage: load_counter (--listen PORT | --subscribe PORT) [--serial-prefix P] [--marked N] "
                     "[--ask-alive DESCRIPTION] [--status FILE]\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) { return Counter(ParseOptions(argc, argv)).run(); }
