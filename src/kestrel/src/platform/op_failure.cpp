#include "kxn/op_failure.h"

#include "kxn/log.h"

namespace kxn {

int execution_threw(const char *what) noexcept {
    NN_LOG_ERROR("%s:1547::ERROR:Exception during execution with %s\n", "graph", what);
    return kStatusException;
}

} // namespace kxn
