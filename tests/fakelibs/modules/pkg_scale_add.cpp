// Package "scale": one simple operator, ScaleAdd (out = 2 a + b over float tensors), restored through the
// engine's simple-op wrapper. Built as a loadable module and opened by path.

#include <memory>
#include <typeinfo>

#include "kxn/op_package.h"
#include "kxn/simple_op.h"
#include "kxn/tensor.h"

#define PKG_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class ScaleAdd final : public kxn::SimpleOpBase {
public:
    const std::type_info &dynamic_type() const override { return typeid(*this); }
    unsigned num_inputs() const override { return 2; }
    unsigned num_outputs() const override { return 1; }
    int execute(Tensor const **inputs, unsigned n_in, kxn::TensorPtr *outputs, unsigned n_out) override {
        if (n_in != 2 || n_out != 1) return 7;
        Tensor &out = *outputs[0];
        std::size_t n = 1;
        for (unsigned i = 0; i < out.rank(); ++i)
            n *= out.dim(i);
        const auto *a = static_cast<const float *>(const_cast<Tensor *>(inputs[0])->raw_data());
        const auto *b = static_cast<const float *>(const_cast<Tensor *>(inputs[1])->raw_data());
        auto *o = static_cast<float *>(out.raw_data());
        for (std::size_t i = 0; i < n; ++i)
            o[i] = 2.0f * a[i] + b[i];
        return 0;
    }
};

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
