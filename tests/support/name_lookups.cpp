/*
 * Replaces getaddrinfo for the whole process: each call is forwarded to the next definition the
 * dynamic linker finds, and host names asked on the main thread are appended under a mutex to a
 * list that TakeMainThreadLookups hands out and empties.
 */
#include "support/name_lookups.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Function-local statics are built on first use, so a lookup made before main still finds a
// constructed mutex and list.
std::mutex& guard() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& noted() {
    static std::vector<std::string> names;
    return names;
}

// An address written out costs the resolver nothing.
bool isAddress(const char* node) {
    in6_addr address{};
    return inet_pton(AF_INET, node, &address) == 1 || inet_pton(AF_INET6, node, &address) == 1;
}

}  // namespace

QStringList name_lookups::TakeMainThreadLookups() {
    std::lock_guard lock(guard());
    QStringList names;
    for (const std::string& name : noted()) names << QString::fromStdString(name);
    noted().clear();
    return names;
}

// The main thread's id is the process id.
extern "C" int getaddrinfo(const char* __restrict node, const char* __restrict service,
                           const addrinfo* __restrict hints, addrinfo** __restrict result) noexcept {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && gettid() == getpid() && !isAddress(node)) {
        std::lock_guard lock(guard());
        noted().emplace_back(node);
    }
    return next(node, service, hints, result);
}
