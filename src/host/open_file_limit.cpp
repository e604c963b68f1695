/*
 * Raises RLIMIT_NOFILE's soft limit to the hard one; a failed set returns the limits read, a
 * failed read {0, 0}.
 */
#include "host/open_file_limit.h"

namespace open_file_limit {

TLimits RaiseToHard() {
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) return {};
    if (limits.rlim_cur != limits.rlim_max) {
        rlimit raised = limits;
        raised.rlim_cur = limits.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limits = raised;
    }
    return {limits.rlim_cur, limits.rlim_max};
}

}  // namespace open_file_limit
