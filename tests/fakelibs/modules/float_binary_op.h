#ifndef TESTS_FAKELIBS_MODULES_FLOAT_BINARY_OP_H
#define TESTS_FAKELIBS_MODULES_FLOAT_BINARY_OP_H

// The one operator of a test package: out[i] = Fn()(a[i], b[i]) over two float tensors of the output's
// shape, run through the engine's simple-op wrapper. Each package names its own Fn, so each operator has its
// own type.

#include <cstddef>
#include <typeinfo>

#include "kxn/simple_op.h"
#include "kxn/tensor.h"

template <typename Fn> class FloatBinaryOp final : public kxn::SimpleOpBase {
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
            o[i] = Fn()(a[i], b[i]);
        return 0;
    }
};

#endif
