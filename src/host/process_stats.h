#pragma once

#include <QtGlobal>

// What the kernel says of this process, read from /proc/self when asked (a scrape).
struct TProcessStats {
    double cpuSeconds = 0;  // user and system
    quint64 residentBytes = 0;
    int openFiles = 0;
    int threads = 0;

    static TProcessStats Read();
};
