// The answer for a graph patch until the patch reader is linked in: it defines kxn::apply_graph_patch
// without the weak mark and takes its place.

#include "kxn/graph_patch.h"
#include "kxn/log.h"
#include "kxn/status.h"

namespace kxn {

__attribute__((weak)) int apply_graph_patch(Graph & /*g*/, KestrelNNEnv & /*env*/, const std::uint8_t * /*patch*/,
                                            std::uint32_t /*length*/) {
    NN_LOG_ERROR("%s:31::ERROR:Graph patches are not supported in this build\n", "graph_patch_apply");
    return kStatusFailed;
}

} // namespace kxn
