// Package "scale": one simple operator, ScaleAdd (out = 2 a + b over float tensors), restored through the
// engine's simple-op wrapper. Built as a loadable module and opened by path. Its unload function ends the
// process when one of its operators outlives it.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "float_binary_op.h"
#include "kxn/op_package.h"
#include "kxn/simple_op.h"
#include "kxn/tensor.h"

#define PKG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct ScaleAddFn {
    float operator()(float a, float b) const { return 2.0f * a + b; }
};

// The operators that exist. Whatever state a package frees in its unload function, its operators may still
// use: an unload while one of them lives ends the process with a status of its own.
std::atomic<int> g_alive{0};
constexpr int kUnloadedUnderLiveOps = 86;

class ScaleAdd final : public kxn::SimpleOpBase {
public:
    ScaleAdd() { ++g_alive; }
    ~ScaleAdd() override { --g_alive; }
    ScaleAdd(const ScaleAdd &) = delete;
    ScaleAdd &operator=(const ScaleAdd &) = delete;
    const std::type_info &dynamic_type() const override { return typeid(*this); }
    unsigned num_inputs() const override { return body_.num_inputs(); }
    unsigned num_outputs() const override { return body_.num_outputs(); }
    int execute(Tensor const **inputs, unsigned n_in, kxn::TensorPtr *outputs, unsigned n_out) override {
        return body_.execute(inputs, n_in, outputs, n_out);
    }

private:
    FloatBinaryOp<ScaleAddFn> body_;
};

void scale_unload() {
    if (g_alive == 0) return;
    std::fprintf(stderr, "pkg_scale_add: unloaded while %d operator(s) live\n", g_alive.load());
    std::_Exit(kUnloadedUnderLiveOps);
}

std::unique_ptr<kxn::SimpleOpBase> make_scale_add(unsigned, unsigned, Tensor const *const *, OutputDef const *const *,
                                                  ::Graph &) {
    return std::make_unique<ScaleAdd>();
}

void *restore_scale_add(void *place, kxn::Deserz &d) {
    return kxn::deserialize_simple_op_wrapper(place, d, std::make_unique<ScaleAdd>());
}

kxn::PkgOpList g_defs;

} // namespace

PKG_EXPORT int op_pkg_init(kxn::OpPkgInitInfo *info) {
    g_defs.push_back(std::make_unique<kxn::PackageOpStorageBase>("scale::ScaleAdd", "ScaleAdd@ff*3", &make_scale_add,
                                                                 &typeid(ScaleAdd), nullptr, &restore_scale_add,
                                                                 kxn::cost_function_t{}, 0x40ul));
    kxn::get_pkg_op_tmp_map()["scale"] = &g_defs;
    info->package_name = "scale";
    info->unload = &scale_unload;
    return 0;
}
