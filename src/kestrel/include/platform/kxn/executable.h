#ifndef KXN_EXECUTABLE_H
#define KXN_EXECUTABLE_H

// Anything an execution list or a worker can run: an operator, or a graph runtime entry.

#include <cstdint>

namespace kxn {

class OpGraph;

// The worker context value the execution workers pass to every execute entry.
using OsS = std::uintptr_t;

class Executable {
public:
    using ExecuteFn = int (*)(void const *data, OpGraph *graph, OsS context);

    // An execution-list element: the function and the data it is called with; in a compiled run list also
    // the checkpoint word that must read 0 before it runs and the one it signals when done (null: none).
    // compile() fills only the first two.
    struct ExecType {
        ExecuteFn func;
        void const *data;
        std::uint32_t const *wait_word = nullptr;
        std::uint32_t *signal_word = nullptr;
    };

    virtual int execute(OpGraph *graph, OsS context) const = 0;
    virtual ExecType compile(OpGraph & /*graph*/) const { return {execute_address(this), this}; }
    virtual bool check_constraint_for_recompile(OpGraph & /*graph*/) const { return true; }
    virtual ~Executable() = default;

    // The address of e's virtual table: identifies its class.
    static const void *vtable(Executable const *e) { return *reinterpret_cast<const void *const *>(e); }
    // e's execute function: called with e as data, it runs e's execute.
    static ExecuteFn execute_address(Executable const * /*e*/) { return &call_execute; }
    static int no_op_function(void const * /*data*/, OpGraph * /*graph*/, OsS /*context*/) { return 0; }

private:
    static int call_execute(void const *data, OpGraph *graph, OsS context) {
        return static_cast<Executable const *>(data)->execute(graph, context);
    }
};

} // namespace kxn

#endif
