// The compressed-format operations of a graph on a device without the decoder: compressed tensors are
// refused, everything else answers neutral values.

#include "kxn/graph_flarcd.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

namespace kxn {
namespace {

constexpr const char *kFile = "graph_flarcd";
constexpr std::uint32_t kDecoderClock = 800000000;

// The reference points into the graph's own options. The list's length is independent of the
// tensor count, so callers compare the two or bound their scan.
const std::vector<std::uint32_t> &types_of(const Graph &g, bool inputs) {
    return inputs ? g.options.flarcd_buffer_input_types : g.options.flarcd_buffer_output_types;
}

// The first tensor of the direction with a compressed type, or -1. Entries past the list's end count as
// ordinary buffers.
long first_compressed(const Graph &g, bool inputs, unsigned count) {
    const auto &types = types_of(g, inputs);
    for (unsigned i = 0; i < count && i < types.size(); ++i)
        if (types[i] != 0) return static_cast<long>(i);
    return -1;
}

} // namespace

// Bit 0 of the option asks for the input check and bit 1 for the output check, inputs first; with
// the value 2, just the outputs are examined. The first compressed tensor ends the set-up with -1
// before any clock is requested.
int flarcd_setup_hardware(Graph &g) {
    const auto enabled = static_cast<std::uint32_t>(g.options.enable_flarcd);
    const unsigned n_in = g.input_count();
    // A type list shorter than the tensor count skips the scan: three inputs with types {0, 1} are
    // passed over here, while flarcd_setup_surfaces scans as far as the list goes and refuses
    // input 1.
    if ((enabled & 1u) != 0 && n_in != 0 && types_of(g, true).size() >= n_in) {
        const long i = first_compressed(g, true, n_in);
        if (i >= 0) {
            (void)flarcd_alloc_surface(g, true, 0);
            NN_LOG_ERROR("%s:27::ERROR:Error setting up Flarc-D Hardware for Input Tensor %d\n", kFile,
                         static_cast<int>(i));
            return -1;
        }
    }
    const unsigned n_out = g.output_count();
    if ((enabled & 2u) != 0 && n_out != 0 && types_of(g, false).size() >= n_out) {
        const long i = first_compressed(g, false, n_out);
        if (i >= 0) {
            (void)flarcd_alloc_surface(g, false, 0);
            NN_LOG_ERROR("%s:40::ERROR:Error setting up Flarc-D Hardware for Output Tensor %d\n", kFile,
                         static_cast<int>(i));
            return -1;
        }
    }
    // A graph without handles succeeds with no clock request. Otherwise the first handle alone
    // carries the request, and its result is returned unchanged.
    if (g.flarcd_handles.empty()) return 0;
    const int rc = os_flarcd_setup_hardware(g.flarcd_handles.front(), kDecoderClock, kDecoderClock);
    if (rc != 0) NN_LOG_ERROR("%s:51::ERROR:Flarc-D Vote For Clock Failed\n", kFile);
    return rc;
}

int flarcd_teardown_hardware(Graph & /*g*/) {
    return 0;
}

// The enable option plays no part here; the type list alone decides. Having no tensors, or none
// compressed, counts as success.
int flarcd_setup_surfaces(Graph &g, bool inputs) {
    const unsigned count = inputs ? g.input_count() : g.output_count();
    if (count == 0) return 0;
    const long i = first_compressed(g, inputs, count);
    if (i < 0) return 0;
    (void)flarcd_setup_surface(g, inputs, static_cast<unsigned>(i), false);
    NN_LOG_ERROR("%s:72::ERROR:Error setting up %s tensor %d\n\n", kFile, inputs ? "Input" : "Output",
                 static_cast<int>(i));
    return -1;
}

int flarcd_teardown_surfaces(Graph & /*g*/) {
    return 0;
}

// Fails for every argument. flarcd_setup_surfaces discards this result and returns its own -1, so
// the call just puts the device message in the log ahead of the line naming the tensor.
int flarcd_setup_surface(Graph & /*g*/, bool /*inputs*/, unsigned /*index*/, bool /*flag*/) {
    NN_LOG_ERROR("%s:303::ERROR:Flarc-D Not supported on this device\n", kFile);
    return -1;
}

int flarcd_alloc_surface(Graph & /*g*/, bool /*inputs*/, unsigned /*size*/) {
    NN_LOG_ERROR("%s:154::ERROR:Flarc-D Not supported on this device\n", kFile);
    return -1;
}

int flarcd_teardown_surface(Graph & /*g*/, void * /*surface*/, const stFlarc_d_Wrapper_FP * /*fp*/) {
    return 0;
}

unsigned flarcd_get_expected_size(const Graph & /*g*/, unsigned /*index*/, bool /*inputs*/) {
    return 0;
}

const void *flarcd_get_corresponding_surface(const Graph & /*g*/, const void * /*buffer*/) {
    return nullptr;
}

} // namespace kxn
