// The 16-bit crouton softmax split over slices, called directly on tensors made in memory so that each
// slice's rows can be seen alone: with h = 12 and two slices, slice 0 writes rows 0-5 and 8-13 of the
// padded row groups and slice 1 rows 6-7 and 14-15; together they give one slice's codes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/concrete_tensor.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor_types.h"
#include "ops/softmax/softmax_ops.h"
#include "support/rng.h"

namespace {

using U16Crouton = ConcreteTensor<Tdefs::QUint16Crouton>;
// Fill value of fresh blocks. A halfword that still holds it counts as not written, so a result
// code equal to 0xBEEF would go unnoticed; a row is found through its other halfwords.
constexpr std::uint16_t kUntouched = 0xBEEF;

// Each request's blocks back to back, filled with kUntouched.
class FillAllocator : public kxn::Allocator {
public:
    explicit FillAllocator(Graph &g) : kxn::Allocator(0, g) {}
    ~FillAllocator() override {
        for (void *p : blocks_)
            std::free(p);
    }
    // The allocator keeps ownership of the memory it hands out, so it must outlive every use of
    // the tensors' blocks; the test declares it before them.
    int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass, unsigned, DType) override {
        const std::size_t a = align < 128 ? 128 : align;
        // Rounds each block up to a multiple of the alignment, so that all n blocks start aligned
        // and the total suits aligned_alloc: at 128, a size of 100 takes 128 bytes and 2048 stays
        // 2048.
        const std::size_t step = (std::size_t(size) + a - 1) / a * a;
        auto *p = static_cast<std::uint16_t *>(std::aligned_alloc(a, step * n));
        if (p == nullptr) throw std::bad_alloc();
        for (std::size_t i = 0; i < step * n / 2; ++i)
            p[i] = kUntouched;
        blocks_.push_back(p);
        for (unsigned i = 0; i < n; ++i)
            out[i] = reinterpret_cast<unsigned char *>(p) + i * step;
        return 0;
    }

private:
    std::vector<void *> blocks_;
};

std::unique_ptr<Tensor> make(Graph &g, kxn::Allocator &a, const unsigned (&dims)[4], float scale) {
    const kxn::TensorTypeDesc *type = nullptr;
    for (const auto &t : kxn::tensor_type_table())
        if (std::string(t.name) == "QUint16Crouton") type = &t;
    OutputDef def{};
    def.rank = 4;
    def.dtype = type->dtype;
    def.scale = scale;
    for (unsigned k = 0; k < 4; ++k)
        def.dims[k] = dims[k];
    std::unique_ptr<Tensor> t = type->make(nullptr, def, g);
    t->allocate_func(a, 0);
    return t;
}

// The rows (of the padded height) whose halfwords the call changed, in any column or channel.
std::vector<unsigned> rows_written(const U16Crouton &t) {
    // A block holds 8 rows of 128 halfwords, 4 columns by 32 channels, and the table lists all
    // blocks of one row group before the next. With padded dims 16 x 8 x 64 a group has 2 * 2 = 4
    // blocks, so row 13 is looked up in blocks 4 to 7 from halfword 5 * 128 = 640.
    std::vector<unsigned> rows;
    const unsigned *P = t.shape_ptr->padded_dims;
    const unsigned per_group = (P[2] / 4) * (P[3] / 32);
    for (unsigned r = 0; r < P[1]; ++r) {
        bool written = false;
        for (unsigned j = 0; j < per_group && !written; ++j) {
            const auto *b = static_cast<const std::uint16_t *>(t.blocktab_ptr()[(r / 8) * per_group + j]);
            for (unsigned i = 0; i < 128; ++i)
                written = written || b[(r % 8) * 128 + i] != kUntouched;
        }
        if (written) rows.push_back(r);
    }
    return rows;
}

TEST(SoftmaxSlices, EachSliceWritesItsRowsOfEveryGroup) {
    support::Rng rng(0x5102, support::Rng::test_name_salt());
    Graph g;
    FillAllocator a(g);
    const unsigned dims[4] = {1, 12, 6, 40};
    const std::unique_ptr<Tensor> in = make(g, a, dims, 1e-3f);
    auto &x = dynamic_cast<U16Crouton &>(*in);
    // Fills whole blocks, padding included.
    for (unsigned k = 0; k < x.blocktab_len(); ++k) {
        auto *b = static_cast<std::uint16_t *>(x.blocktab_ptr()[k]);
        for (unsigned i = 0; i < 1024; ++i)
            b[i] = static_cast<std::uint16_t>(rng());
    }
    const TensorSclrDT<DType::Float32> beta(nullptr, 1.0f);
    std::vector<std::unique_ptr<Tensor>> outs;
    for (int i = 0; i < 3; ++i)
        outs.push_back(make(g, a, dims, 1.0f / 65536));
    auto &whole = dynamic_cast<U16Crouton &>(*outs[0]);
    auto &split = dynamic_cast<U16Crouton &>(*outs[1]);
    auto &second = dynamic_cast<U16Crouton &>(*outs[2]);
    using kxn::ops::softmax::softmax_crouton_impl;
    ASSERT_EQ(softmax_crouton_impl(whole, x, beta, 1), 0);
    // The last argument packs the slice index above bit 16 and the slice count below, so the plain
    // 1 above is slice 0 of 1.
    ASSERT_EQ(softmax_crouton_impl(split, x, beta, 0u << 16 | 2u), 0);
    // Only rows 0-11 are valid at height 12; 12 and 13 are padding rows, written all the same.
    EXPECT_EQ(rows_written(split), (std::vector<unsigned>{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}));
    // Slice 1 goes to a fresh output because split already holds slice 0's rows, which would be
    // listed too.
    ASSERT_EQ(softmax_crouton_impl(second, x, beta, 1u << 16 | 2u), 0);
    EXPECT_EQ(rows_written(second), (std::vector<unsigned>{6, 7, 14, 15}));
    // Completes split only after its rows were checked.
    ASSERT_EQ(softmax_crouton_impl(split, x, beta, 1u << 16 | 2u), 0);
    // Compares all 1024 halfwords of each block; those that no call writes match because both
    // outputs began with the same fill.
    for (unsigned k = 0; k < whole.blocktab_len(); ++k)
        ASSERT_EQ(std::memcmp(whole.blocktab_ptr()[k], split.blocktab_ptr()[k], 2048), 0) << "block " << k;
}

} // namespace
