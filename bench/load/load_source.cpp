// The machines of the load benchmark: an SHDR source on loopback where every accepted
// connection is one machine. Every tag of a connection gets the line number as its value, so
// values never repeat and a counter can tell lost, repeated and reordered ones apart.
//
//   load_source --port P --pairs K --lines N            [--stamp] [--go-now] [--status FILE]
//   load_source --port P --pairs K --rate R --duration S [--stamp] [--go-now] [--status FILE]
//
// Fast mode writes N lines to each connection as fast as it reads them; paced mode writes R
// lines a second to each, evenly spread, for S seconds. Nothing is sent before SIGUSR1 (the
// driver's "go" once every machine is connected) unless --go-now. What machines send is read
// and dropped. The status file holds the counts and the CLOCK_MONOTONIC time of the go.
// With --stamp every value reads <line number>_<CLOCK_MONOTONIC microseconds when the line was
// made>, so that the counter, on the same host, can tell how long each value took.

#include "load_common.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <queue>
#include <unordered_map>
#include <vector>

namespace {

using namespace load;

constexpr size_t FastChunk = 256 * 1024;  // lines generated at a time in fast mode

struct Options {
    int port = 0;
    int pairs = 10;
    int64_t lines = 0;
    double rate = 0;
    double duration = 0;
    bool goNow = false;
    bool stamp = false;
    std::string status;

    bool paced() const { return rate > 0; }
};

struct Connection {
    uint64_t key = 0;  // its epoll key
    int fd = -1;
    uint64_t ordinal = 0;  // accept order: sets the phase of its paced lines
    int64_t nextLine = 1;  // the value every tag gets on the next line
    int64_t startNs = 0;   // paced: when its first line is due
    std::string out;       // generated, not yet taken by the socket
    size_t outPos = 0;
    bool watchingOut = false;
    bool done = false;  // fast: every line written
};

struct Due {
    int64_t atNs;
    uint64_t key;
    bool operator>(const Due& other) const { return atNs > other.atNs; }
};

class Source {
public:
    explicit Source(Options options) : options_(std::move(options)) {}
    int run();

private:
    void start();
    void dispatch(const epoll_event& event);
    void onSignal();
    void go();
    void acceptAll();
    void begin(Connection& connection);
    void drainInput(Connection& connection);
    void close(uint64_t key);
    bool flush(Connection& connection);
    void watchOutput(Connection& connection, bool on);
    void refillFast(Connection& connection);
    void servePaced();
    void appendLine(Connection& connection);
    const std::string& timeStamp();
    int timeoutMs() const;
    void writeStatus();
    void onWritable(Connection& connection);

    Options options_;
    int epoll_ = -1;
    int listener_ = -1;
    int signals_ = -1;
    bool stopping_ = false;
    uint64_t nextKey_ = FirstPeerKey;
    std::unordered_map<uint64_t, Connection> connections_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> schedule_;
    int64_t periodNs_ = 0;
    int64_t goNs_ = 0;
    int64_t endNs_ = 0;
    int64_t nextStatusNs_ = 0;
    uint64_t accepted_ = 0;
    uint64_t closed_ = 0;
    uint64_t linesWritten_ = 0;
    uint64_t doneConnections_ = 0;
    time_t stampSecond_ = -1;
    int stampMillis_ = -1;
    std::string stamp_;
};

int Source::run() {
    start();
    epoll_event events[256];
    while (!stopping_) {
        const int count = epoll_wait(epoll_, events, 256, timeoutMs());
        if (count < 0 && errno != EINTR) Fail("epoll_wait");
        for (int i = 0; i < count; ++i) dispatch(events[i]);
        if (goNs_ != 0 && options_.paced()) servePaced();
        if (MonotonicNs() >= nextStatusNs_) writeStatus();
    }
    writeStatus();
    return 0;
}

void Source::start() {
    RaiseFileLimit();
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    listener_ = ListenOnLoopback(options_.port);
    signals_ = SignalDescriptor({SIGUSR1, SIGTERM, SIGINT});
    Watch(epoll_, EPOLL_CTL_ADD, listener_, ListenKey);
    Watch(epoll_, EPOLL_CTL_ADD, signals_, SignalKey);
    if (options_.paced()) periodNs_ = static_cast<int64_t>(std::llround(1e9 / options_.rate));
    writeStatus();
    if (options_.goNow) go();
}

void Source::dispatch(const epoll_event& event) {
    const uint64_t key = event.data.u64;
    if (key == ListenKey) return acceptAll();
    if (key == SignalKey) return onSignal();
    const auto found = connections_.find(key);
    if (found == connections_.end()) return;
    if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) drainInput(found->second);
    if ((event.events & EPOLLOUT) && connections_.count(key)) onWritable(connections_.at(key));
}

void Source::onSignal() {
    for (int number = TakeSignal(signals_); number != 0; number = TakeSignal(signals_)) {
        if (number == SIGUSR1)
            go();
        else
            stopping_ = true;
    }
}

void Source::go() {
    if (goNs_ != 0) return;
    goNs_ = MonotonicNs();
    endNs_ = goNs_ + static_cast<int64_t>(options_.duration * 1e9);
    // begin() may close a connection: walk a copy of the keys, not the map.
    std::vector<uint64_t> keys;
    for (const auto& [key, connection] : connections_) keys.push_back(key);
    for (uint64_t key : keys)
        if (const auto found = connections_.find(key); found != connections_.end()) begin(found->second);
    writeStatus();
}

void Source::acceptAll() {
    while (true) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        SetNoDelay(fd);
        const uint64_t key = nextKey_++;
        Connection& connection = connections_[key];
        connection.key = key;
        connection.fd = fd;
        connection.ordinal = accepted_++;
        Watch(epoll_, EPOLL_CTL_ADD, fd, key);
        if (goNs_ != 0) begin(connection);
    }
}

// A connection starts at the go, or when it arrives if that is later. Paced connections are
// spread over the period by the golden ratio so that lines never come all at once.
void Source::begin(Connection& connection) {
    if (!options_.paced()) return refillFast(connection);
    const double phase = std::fmod(static_cast<double>(connection.ordinal) * 0.6180339887498949, 1.0);
    connection.startNs = std::max(goNs_, MonotonicNs()) + static_cast<int64_t>(phase * static_cast<double>(periodNs_));
    schedule_.push({connection.startNs, connection.key});
}

void Source::drainInput(Connection& connection) {
    static char scratch[64 * 1024];
    while (true) {
        const ssize_t got = recv(connection.fd, scratch, sizeof scratch, 0);
        if (got > 0) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        return close(connection.key);
    }
}

void Source::close(uint64_t key) {
    const auto found = connections_.find(key);
    ::close(found->second.fd);
    connections_.erase(found);
    ++closed_;
}

void Source::onWritable(Connection& connection) {
    if (!flush(connection)) return close(connection.key);
    if (!options_.paced()) refillFast(connection);
}

// Writes what waits; false when the connection is gone.
bool Source::flush(Connection& connection) {
    while (connection.outPos < connection.out.size()) {
        const char* from = connection.out.data() + connection.outPos;
        const ssize_t sent = send(connection.fd, from, connection.out.size() - connection.outPos, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            watchOutput(connection, true);
            return true;
        }
        linesWritten_ += static_cast<uint64_t>(std::count(from, from + sent, '\n'));
        connection.outPos += static_cast<size_t>(sent);
    }
    connection.out.clear();
    connection.outPos = 0;
    watchOutput(connection, false);
    return true;
}

void Source::watchOutput(Connection& connection, bool on) {
    if (connection.watchingOut == on) return;
    connection.watchingOut = on;
    Watch(epoll_, EPOLL_CTL_MOD, connection.fd, connection.key, on);
}

// Big blocks of lines while the socket takes them: few system calls per line.
void Source::refillFast(Connection& connection) {
    while (!connection.done && !connection.watchingOut) {
        if (connection.nextLine > options_.lines) {
            connection.done = true;
            ++doneConnections_;
            return;
        }
        while (connection.out.size() < FastChunk && connection.nextLine <= options_.lines) appendLine(connection);
        if (!flush(connection)) return close(connection.key);
    }
}

void Source::servePaced() {
    const int64_t now = MonotonicNs();
    while (!schedule_.empty() && schedule_.top().atNs <= now) {
        const Due due = schedule_.top();
        schedule_.pop();
        const auto found = connections_.find(due.key);
        if (found == connections_.end() || due.atNs >= endNs_) continue;
        Connection& connection = found->second;
        appendLine(connection);
        const int64_t next = connection.startNs + (connection.nextLine - 1) * periodNs_;
        if (next < endNs_) schedule_.push({next, due.key});
        if (!connection.watchingOut && !flush(connection)) close(due.key);
    }
}

void Source::appendLine(Connection& connection) {
    char value[48];
    char* end = std::to_chars(value, value + sizeof value, connection.nextLine).ptr;
    if (options_.stamp) {
        *end++ = '_';
        end = std::to_chars(end, value + sizeof value, MonotonicNs() / 1000).ptr;
    }
    const std::string_view number(value, static_cast<size_t>(end - value));
    std::string& out = connection.out;
    out += timeStamp();
    for (int tag = 0; tag < options_.pairs; ++tag) {
        out += "|T";
        out += std::to_string(tag);
        out += '|';
        out += number;
    }
    out += '\n';
    ++connection.nextLine;
}

// The UTC time of the line, as an MTConnect adapter writes it; formatted once a millisecond.
const std::string& Source::timeStamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int millis = static_cast<int>(now.tv_nsec / 1'000'000);
    if (now.tv_sec == stampSecond_ && millis == stampMillis_) return stamp_;
    stampSecond_ = now.tv_sec;
    stampMillis_ = millis;
    tm utc{};
    gmtime_r(&now.tv_sec, &utc);
    char text[32];
    stamp_.assign(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.", &utc));
    stamp_ += static_cast<char>('0' + millis / 100);
    stamp_ += static_cast<char>('0' + millis / 10 % 10);
    stamp_ += static_cast<char>('0' + millis % 10);
    stamp_ += 'Z';
    return stamp_;
}

int Source::timeoutMs() const {
    int64_t wait = nextStatusNs_ - MonotonicNs();
    if (goNs_ != 0 && !schedule_.empty()) wait = std::min(wait, schedule_.top().atNs - MonotonicNs());
    return wait <= 0 ? 0 : static_cast<int>((wait + 999'999) / 1'000'000);
}

void Source::writeStatus() {
    const int64_t now = MonotonicNs();
    nextStatusNs_ = now + StatusEveryNs;
    size_t pending = 0;
    bool allDone = true;
    for (const auto& [key, connection] : connections_) {
        pending += connection.out.size() - connection.outPos;
        allDone = allDone && connection.done;
    }
    const bool finished = goNs_ != 0 && (options_.paced() ? now >= endNs_ && pending == 0 : allDone);
    std::string json = "{";
    AppendField(json, "port", BoundPort(listener_));
    AppendField(json, "accepted", accepted_);
    AppendField(json, "open", connections_.size());
    AppendField(json, "closed", closed_);
    AppendField(json, "lines_written", linesWritten_);
    AppendField(json, "pairs", options_.pairs);
    AppendField(json, "bytes_pending", pending);
    AppendField(json, "connections_done", doneConnections_);
    AppendField(json, "finished", finished ? 1 : 0);
    AppendField(json, "go_ns", goNs_);
    AppendField(json, "now_ns", now);
    json += "}\n";
    WriteFileAtomically(options_.status, json);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name(argv[i]);
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (name == "--go-now" || name == "--stamp") {
            (name == "--go-now" ? options.goNow : options.stamp) = true;
            continue;
        }
        if (name == "--port")
            options.port = ParseNumber<int>(argv[i], value);
        else if (name == "--pairs")
            options.pairs = ParseNumber<int>(argv[i], value);
        else if (name == "--lines")
            options.lines = ParseNumber<int64_t>(argv[i], value);
        else if (name == "--rate")
            options.rate = ParseNumber<double>(argv[i], value);
        else if (name == "--duration")
            options.duration = ParseNumber<double>(argv[i], value);
        else if (name == "--status")
            options.status = value ? value : "";
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
        ++i;
    }
    if (options.pairs < 1 || (options.lines <= 0 && (options.rate <= 0 || options.duration <= 0))) {
        std::fprintf(stderr,
                     "usage: load_source --port P --pairs K (--lines N | --rate R --duration S) "
                     "[--stamp] [--go-now] [--status FILE]\n");
        std::exit(2);
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) { return Source(ParseOptions(argc, argv)).run(); }
