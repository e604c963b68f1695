// What the load source and the counter share: the clock the driver compares, the file limit,
// signals read from the event loop, status files and the command line.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace load {

// The epoll keys both event loops give their listening socket and their signals; peers
// get keys from FirstPeerKey on.
constexpr uint64_t ListenKey = 0;
constexpr uint64_t SignalKey = 1;
constexpr uint64_t FirstPeerKey = 16;
// How often the status file is rewritten.
constexpr int64_t StatusEveryNs = 200'000'000;

// CLOCK_MONOTONIC, the clock of Python's time.monotonic_ns(): the driver compares our times with its own.
inline int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] inline void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A thousand machines need more descriptors than the usual soft limit of 1024.
inline void RaiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The given signals arrive as readable events of the returned descriptor instead of interrupting the loop.
inline int SignalDescriptor(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int number : signals) sigaddset(&set, number);
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) Fail("sigprocmask");
    std::signal(SIGPIPE, SIG_IGN);
    const int descriptor = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor < 0) Fail("signalfd");
    return descriptor;
}

// Returns the number of the pending signal, 0 when none.
inline int TakeSignal(int descriptor) {
    signalfd_siginfo info{};
    return read(descriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo)
                                                                                     : 0;
}

// The driver polls the file while we rewrite it: it must only ever see a whole one.
inline void WriteFileAtomically(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) return;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) == 0 && written) std::rename(temporary.c_str(), path.c_str());
}

inline void SetNonBlocking(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL, 0);
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

// Watches a descriptor for input, and for room to write while `out` is set.
inline void Watch(int epoll, int op, int descriptor, uint64_t key, bool out = false) {
    epoll_event event{EPOLLIN | (out ? EPOLLOUT : 0u), {.u64 = key}};
    epoll_ctl(epoll, op, descriptor, &event);
}

// Lines and packets are small: waiting to fill segments would only add latency.
inline void SetNoDelay(int descriptor) {
    const int on = 1;
    setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Listens on 127.0.0.1 only: nothing of the benchmark may be reachable from outside.
inline int ListenOnLoopback(int port) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) Fail("socket");
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("bind");
    if (listen(descriptor, 4096) != 0) Fail("listen");
    return descriptor;
}

inline int BoundPort(int descriptor) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Whole-number option values; anything else ends the program with a message.
template <typename Number>
Number ParseNumber(const char* option, const char* text) {
    Number value{};
    const std::string_view view(text ? text : "");
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (view.empty() || error != std::errc() || end != view.data() + view.size()) {
        std::fprintf(stderr, "%s: not a number: \"%s\"\n", option, text ? text : "");
        std::exit(2);
    }
    return value;
}

// Appends "name": value, for the one-line JSON status files.
template <typename Number>
void AppendField(std::string& json, const char* name, Number value) {
    json += json.size() > 1 ? ", \"" : "\"";
    json += name;
    json += "\": ";
    json += std::to_string(value);
}

}  // namespace load
