// Package "scale": one simple operator, ScaleAdd (out = 2 a + b over float tensors), restored through the
// engine's simple-op wrapper. Built as a loadable module and opened by path.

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
using ScaleAdd = FloatBinaryOp<ScaleAddFn>;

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
    return 0;
}
