// The host core of the integer convolution entries.

#include <atomic>

#include "kxn/log.h"
#include "teml/teml_core.h"

namespace kxn::teml_core {
namespace {
constexpr const char *kFile = "teml_core";
} // namespace

int refuse(const char *name, const teml_params *params, const char *why) {
    bool first = true;
    if (params != nullptr) {
        std::atomic_ref<std::uint32_t> logged(params->host.refusal_logged);
        first = logged.exchange(1, std::memory_order_relaxed) == 0;
    }
    if (first) NN_LOG(1, "%s:40:%s refused: %s; the output is left as it was\n", kFile, name, why);
    return -1;
}

int run(const call &c) { return refuse(c.name, c.params, "not built yet"); }

} // namespace kxn::teml_core

namespace kxn {

bool teml_host_seal(teml_params *p) {
    p->host.tag = teml_host_tag;
    return true;
}

} // namespace kxn
