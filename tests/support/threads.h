#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

// The process's thread count, for suites that check that the engine leaves no thread behind.

#include <dirent.h>

#include "support/poll.h"

namespace support {

// Tasks listed for this process now.
inline unsigned thread_count() {
    unsigned n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// True once the count is at most n. A joined thread can stay listed for a moment after pthread_join
// returns (the kernel removes its task after waking the joiner), so a count taken right after a join, the
// baseline n included, may be high by the threads that are just ending.
inline bool thread_count_settles_at(unsigned n) {
    return eventually([n] { return thread_count() <= n; });
}

} // namespace support

#endif
