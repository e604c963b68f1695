#pragma once

#include <sys/resource.h>

// Every machine costs a few descriptors (its TCP link, its broker connection), so a
// thousand machines need more than the 1024 a service gets as its soft limit. The hard
// limit is the administrator's word; the soft one is only a default for old programs that
// use select().
namespace open_file_limit {

struct TLimits {
    rlim_t soft = 0;
    rlim_t hard = 0;
};

// Raises the soft open-file limit to the hard one and returns the limits now in force;
// unchanged when they cannot be read or set.
TLimits RaiseToHard();

}  // namespace open_file_limit
