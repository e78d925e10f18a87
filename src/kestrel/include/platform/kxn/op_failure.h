#ifndef KXN_OP_FAILURE_H
#define KXN_OP_FAILURE_H

// What an operator throws fails the run it is part of, never the process: every place that runs operators or
// worker items (the graph's execution, the background lists, the worker threads) calls them through
// run_caught, which logs the exception's text and answers kStatusException. The try block costs nothing while
// nothing is thrown; the failure path is out of line.

#include "internal/CatchAtBoundary.h"
#include "kxn/status.h"

namespace kxn {

// Logs "graph:1547::ERROR:Exception during execution with <what>" and answers kStatusException.
[[gnu::cold]] int execution_threw(const char *what) noexcept;

// body()'s status, or kStatusException after the log line when it throws; on_throw() runs first then (the
// caller's own bookkeeping of the failure, which must not throw).
template <typename Body, typename OnThrow> int run_caught(Body &&body, OnThrow &&on_throw) noexcept {
    return nyra::boundary::catchAll(
        [&](nyra::boundary::Thrown, const char *what) noexcept {
            on_throw();
            return execution_threw(what);
        },
        body);
}
template <typename Body> int run_caught(Body &&body) noexcept {
    return run_caught(body, [] {});
}

} // namespace kxn

#endif
