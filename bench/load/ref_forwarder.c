/* The reference of the load benchmark: the least a forwarder built on libmosquitto can do for
 * the same job as meltrix. One thread, one epoll loop, one TCP connection to the machine and
 * one libmosquitto client per machine. Every tag|value pair of an SHDR line is published as it
 * stands, QoS 0, on /IoT/<serial>/DADOS; no rules, no history, no summaries.
 *
 *   ref_forwarder BROKER_PORT MACHINE_HOST:PORT MACHINES SERIAL_PREFIX
 *
 * Serials are the prefix and a four-digit number from 1 (SN0001, SN0002, ...). libmosquitto is
 * driven by hand (mosquitto_loop_read/_write/_misc) because its own loop uses select(), which
 * cannot watch descriptors above 1023. SIGTERM or SIGINT ends it. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

enum { KIND_LINK, KIND_BROKER, KIND_TICK, KIND_SIGNAL, KIND_BITS = 2 };

#define READ_CHUNK (64 * 1024)

struct machine {
    char serial[32];
    char topic[64]; /* /IoT/<serial>/DADOS */
    struct mosquitto* mosq;
    int online;    /* CONNACK received */
    int broker_fd; /* the client's socket as epoll knows it, -1 when none */
    uint32_t broker_events;
    int link; /* TCP connection to the machine, -1 while closed */
    uint32_t link_events;
    char* buffer; /* a partial line waits here for the rest */
    size_t used, capacity;
};

static int epoll_fd;
static int broker_port;
static struct sockaddr_in machine_address;
static struct machine* machines;
static int machine_count;

static void fail(const char* what) {
    perror(what);
    exit(1);
}

static uint64_t key_of(int index, int kind) { return ((uint64_t)index << KIND_BITS) | (uint64_t)kind; }

static void watch(int fd, uint32_t* current, uint32_t wanted, uint64_t key) {
    struct epoll_event event = {.events = wanted, .data.u64 = key};
    if (*current == wanted) return;
    if (epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event) == 0) *current = wanted;
}

static void add_watch(int fd, uint32_t events, uint64_t key) {
    struct epoll_event event = {.events = events, .data.u64 = key};
    if (epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) fail("epoll_ctl");
}

/* The machine is read only while its client is online and has nothing queued: the broker's
 * pace holds back the machine instead of libmosquitto's queue growing without bound. */
static void sync_link(struct machine* m, int index) {
    uint32_t wanted = (m->online && !mosquitto_want_write(m->mosq)) ? EPOLLIN : 0;
    if (m->link >= 0) watch(m->link, &m->link_events, wanted, key_of(index, KIND_LINK));
}

/* libmosquitto closes and opens its socket by itself; called after every call into it, before
 * any other descriptor is opened, so a number it closed cannot have been given out again. */
static void sync_broker(struct machine* m, int index) {
    int fd = mosquitto_socket(m->mosq);
    if (fd != m->broker_fd) {
        if (m->broker_fd >= 0) epoll_ctl(epoll_fd, EPOLL_CTL_DEL, m->broker_fd, NULL);
        m->broker_fd = fd;
        m->broker_events = 0;
        if (fd >= 0) add_watch(fd, 0, key_of(index, KIND_BROKER));
    }
    if (fd >= 0)
        watch(fd, &m->broker_events, EPOLLIN | (mosquitto_want_write(m->mosq) ? EPOLLOUT : 0),
              key_of(index, KIND_BROKER));
    sync_link(m, index);
}

static void on_connect(struct mosquitto* mosq, void* data, int rc) {
    struct machine* m = data;
    if (rc != 0) return;
    m->online = 1;
    /* Announces the serial, as meltrix's agents do on every connection. */
    char topic[64];
    snprintf(topic, sizeof topic, "/IoT/%s/VERSAO", m->serial);
    mosquitto_publish(mosq, NULL, topic, 3, "ref", 0, false);
}

static void on_disconnect(struct mosquitto* mosq, void* data, int rc) {
    struct machine* m = data;
    (void)mosq;
    (void)rc;
    m->online = 0;
}

static void open_link(struct machine* m, int index) {
    m->link = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m->link < 0) fail("socket");
    if (connect(m->link, (struct sockaddr*)&machine_address, sizeof machine_address) != 0 && errno != EINPROGRESS) {
        close(m->link);
        m->link = -1;
        return;
    }
    m->used = 0;
    m->link_events = 0;
    add_watch(m->link, 0, key_of(index, KIND_LINK));
    sync_link(m, index);
}

static void close_link(struct machine* m) {
    close(m->link); /* also leaves the epoll set */
    m->link = -1;
}

/* Every tag|value pair after the time stamp is already the payload: published in place. */
static void publish_line(struct machine* m, char* line, char* end) {
    char* pair = memchr(line, '|', (size_t)(end - line));
    if (end > line && end[-1] == '\r') --end;
    while (pair && pair < end) {
        char* tag = pair + 1;
        char* bar = memchr(tag, '|', (size_t)(end - tag));
        if (!bar) return;
        char* next = memchr(bar + 1, '|', (size_t)(end - bar - 1));
        char* value_end = next ? next : end;
        if (bar > tag) mosquitto_publish(m->mosq, NULL, m->topic, (int)(value_end - tag), tag, 0, false);
        pair = next;
    }
}

static void read_link(struct machine* m, int index) {
    if (m->used == m->capacity) {
        m->capacity = m->capacity ? m->capacity * 2 : READ_CHUNK;
        m->buffer = realloc(m->buffer, m->capacity);
        if (!m->buffer) fail("realloc");
    }
    ssize_t got = read(m->link, m->buffer + m->used, m->capacity - m->used);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close_link(m);
        return;
    }
    if (got < 0) return;
    char* start = m->buffer;
    char* end = m->buffer + m->used + got;
    for (char* newline; (newline = memchr(start, '\n', (size_t)(end - start))); start = newline + 1)
        publish_line(m, start, newline);
    m->used = (size_t)(end - start);
    memmove(m->buffer, start, m->used);
    sync_broker(m, index);
}

static void serve_broker(struct machine* m, int index, uint32_t events) {
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) mosquitto_loop_read(m->mosq, 1);
    if ((events & EPOLLOUT) && mosquitto_socket(m->mosq) >= 0) mosquitto_loop_write(m->mosq, 1);
    sync_broker(m, index);
}

/* Once a second: keep-alives, and another try for whatever is disconnected. */
static void tick(void) {
    for (int i = 0; i < machine_count; ++i) {
        struct machine* m = &machines[i];
        if (mosquitto_socket(m->mosq) >= 0)
            mosquitto_loop_misc(m->mosq);
        else
            mosquitto_reconnect_async(m->mosq);
        sync_broker(m, i);
        if (m->link < 0) open_link(m, i);
    }
}

static void start_machine(int index, const char* prefix) {
    struct machine* m = &machines[index];
    char client_id[64];
    snprintf(m->serial, sizeof m->serial, "%s%04d", prefix, index + 1);
    snprintf(m->topic, sizeof m->topic, "/IoT/%s/DADOS", m->serial);
    snprintf(client_id, sizeof client_id, "ref-%s", m->serial);
    m->broker_fd = -1;
    m->link = -1;
    m->mosq = mosquitto_new(client_id, true, m);
    if (!m->mosq) fail("mosquitto_new");
    mosquitto_int_option(m->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m->mosq, on_connect);
    mosquitto_disconnect_callback_set(m->mosq, on_disconnect);
    mosquitto_connect_async(m->mosq, "127.0.0.1", broker_port, 60);
    sync_broker(m, index);
    open_link(m, index);
}

/* A thousand machines need about four thousand descriptors (libmosquitto keeps a socket pair
 * per client besides its connection). */
static void raise_file_limit(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

static int signal_descriptor(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, NULL);
    signal(SIGPIPE, SIG_IGN);
    int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0) fail("signalfd");
    return fd;
}

static int tick_descriptor(void) {
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    struct itimerspec every_second = {.it_interval = {1, 0}, .it_value = {1, 0}};
    if (fd < 0 || timerfd_settime(fd, 0, &every_second, NULL) != 0) fail("timerfd");
    return fd;
}

static void parse_arguments(int argc, char** argv) {
    const char* colon = argc == 5 ? strrchr(argv[2], ':') : NULL;
    if (!colon) {
        fprintf(stderr, "usage: ref_forwarder BROKER_PORT MACHINE_HOST:PORT MACHINES SERIAL_PREFIX\n");
        exit(2);
    }
    char host[64];
    snprintf(host, sizeof host, "%.*s", (int)(colon - argv[2]), argv[2]);
    broker_port = atoi(argv[1]);
    machine_count = atoi(argv[3]);
    machine_address.sin_family = AF_INET;
    machine_address.sin_port = htons((uint16_t)atoi(colon + 1));
    if (broker_port <= 0 || machine_count <= 0 || inet_pton(AF_INET, host, &machine_address.sin_addr) != 1) {
        fprintf(stderr, "ref_forwarder: bad arguments\n");
        exit(2);
    }
}

static void run(int ticks) {
    struct epoll_event events[256];
    for (;;) {
        int count = epoll_wait(epoll_fd, events, 256, -1);
        if (count < 0 && errno != EINTR) fail("epoll_wait");
        for (int i = 0; i < count; ++i) {
            int index = (int)(events[i].data.u64 >> KIND_BITS);
            switch (events[i].data.u64 & ((1u << KIND_BITS) - 1)) {
                case KIND_SIGNAL: return;
                case KIND_TICK: {
                    uint64_t expirations;
                    if (read(ticks, &expirations, sizeof expirations) > 0) tick();
                    break;
                }
                case KIND_BROKER: serve_broker(&machines[index], index, events[i].events); break;
                case KIND_LINK:
                    if (machines[index].link >= 0) read_link(&machines[index], index);
                    break;
            }
        }
    }
}

int main(int argc, char** argv) {
    parse_arguments(argc, argv);
    raise_file_limit();
    mosquitto_lib_init();
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) fail("epoll_create1");
    int signals = signal_descriptor();
    int ticks = tick_descriptor();
    add_watch(signals, EPOLLIN, key_of(0, KIND_SIGNAL));
    add_watch(ticks, EPOLLIN, key_of(0, KIND_TICK));
    machines = calloc((size_t)machine_count, sizeof *machines);
    if (!machines) fail("calloc");
    for (int i = 0; i < machine_count; ++i) start_machine(i, argv[4]);
    run(ticks);
    for (int i = 0; i < machine_count; ++i) {
        mosquitto_disconnect(machines[i].mosq);
        mosquitto_destroy(machines[i].mosq);
        free(machines[i].buffer);
    }
    free(machines);
    mosquitto_lib_cleanup();
    return 0;
}
