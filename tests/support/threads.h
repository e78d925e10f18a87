#ifndef TESTS_SUPPORT_THREADS_H
#define TESTS_SUPPORT_THREADS_H

// The process's thread count, for suites that check that the engine leaves no thread behind.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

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

// The count to come back to after the code under test has started and ended its threads. One thread is
// started and joined first: a runtime that adds a helper thread of its own at the process's first thread
// creation (ThreadSanitizer does) has it counted here, not taken for one the code left behind. The count
// is taken once that thread's task has left the list.
inline unsigned baseline_thread_count() {
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    struct stat st;
    (void)eventually([&] { return stat(task.c_str(), &st) != 0; });
    return thread_count();
}

} // namespace support

#endif
