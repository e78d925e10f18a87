// Hooks around every execution and around every background worker's part of it. The platform has nothing
// to enter or set up around a run, so they are empty here; they keep the places where a platform that needs
// them would act.

#include "kxn/graph_exec.h"

namespace kxn {

void exec_begin_hook() {}

void exec_end_hook() {}

bool exec_region_enter(const void * /*user_context*/) {
    return false;
}

void exec_region_leave(const void * /*user_context*/) {}

} // namespace kxn
