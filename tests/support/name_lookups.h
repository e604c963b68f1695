#pragma once

#include <QStringList>

// The host names (not addresses) the test process looks up on its main thread. Every getaddrinfo of the process
// (libmosquitto's, Qt's resolver threads') passes through this file on its way to the C
// library's; only the main thread's names are noted.
namespace name_lookups {

// The names looked up on the main thread since the last call.
QStringList TakeMainThreadLookups();

}  // namespace name_lookups
