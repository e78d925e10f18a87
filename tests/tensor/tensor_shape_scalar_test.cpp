// Shape-only and scalar tensors: restored through the registry's factory, and their fixed answers.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "kxn/arena_place.h"
#include "kxn/graph.h"
#include "kxn/shape_tensor.h"
#include "support/graph_writer.h"

namespace {

// Turns a list of 32-bit words into a tensor the way a stored graph would. Members are destroyed
// in reverse order, so held goes first, then the deserializer, then the buffer it reads from, and
// the graph last; keep g at the top.
struct Restored {
    explicit Restored(std::initializer_list<std::uint32_t> words) {
        s.words(words);
        buf = std::make_unique<fx::graph::ExactBuffer>(s);
        d = std::make_unique<kxn::Deserializer>(buf->data(), buf->length(), &g);
    }
    // T must match the words given to the constructor. The reference is to the object in held, and
    // a second call would replace that pointer and read on from where the first one stopped.
    template <typename T> T &make() {
        held = kxn::tensor_deser_factory<T>(*d);
        return static_cast<T &>(*held);
    }
    Graph g;
    fx::graph::WordStream s;
    std::unique_ptr<fx::graph::ExactBuffer> buf;
    std::unique_ptr<kxn::Deserializer> d;
    std::unique_ptr<Tensor, kxn::DeleterWithDisable<Tensor>> held;
};

TEST(ShapeTensor, RestoredFromItsDims) {
    Restored r({2, 3, 4});
    auto &t = r.make<TensorShape<3>>();
    // The restored object lives in the graph's crate, which counts one completed object here, so
    // the smart pointer must not delete it.
    EXPECT_TRUE(r.held.get_deleter().delete_disabled());
    EXPECT_EQ(kxn::graph_crate(r.g)->completed_count(), 1u);
    // All the words were consumed: a rank 3 shape takes exactly three.
    EXPECT_EQ(r.d->read_pos, r.d->stream_end);
    EXPECT_EQ(t.rank(), 3u);
    EXPECT_EQ(t.dim(1), 3u);
    EXPECT_EQ(t.max_dim(2), 4u);
    EXPECT_EQ(t.get_dims().size(), 3u);
    // The view points at the tensor's own array and not at a copy, so it is valid only as long as
    // the tensor.
    EXPECT_EQ(t.get_max_dims().data(), t.dims());
    // The rank shows up from bit 8 on: 3 gives 0x300 here, and rank 1 gives 0x100 in the next
    // test.
    EXPECT_EQ(t.get_tensor_format_code(), 0x20000300u);
    EXPECT_EQ(t.get_tensor_info(), 0x20000000u);
    EXPECT_EQ(t.find_content_hash(), 0x113014u);
    EXPECT_STREQ(t.true_name(), "s3");
    EXPECT_EQ(t.total_storage_elements(), 0u);
    EXPECT_EQ(t.total_storage_bytes(), 0u);
    EXPECT_EQ(t.valid_storage_elements(), 0u);
    EXPECT_EQ(t.valid_storage_bytes(), 0u);
    EXPECT_EQ(t.raw_data(), nullptr);
    EXPECT_EQ(t.get_dtype_intfc().dtype, DType::UNKNOWN);
    EXPECT_EQ(t.interface().entry, &kxn::ifc_method_table[0]);
    kxn::InterfaceRef ir;
    EXPECT_EQ(t.element_addr(0, nullptr, &ir), nullptr);
    EXPECT_EQ(ir.entry, &kxn::ifc_method_table[0]);
    const unsigned dims[3] = {9, 9, 9};
    // The dims are fixed: a request for other dims returns 1, set_valid_dims has no effect, and
    // dim(0) is still 2 afterwards.
    EXPECT_EQ(t.set_dims(dims), 1);
    t.set_valid_dims(dims);
    EXPECT_EQ(t.dim(0), 2u);
    EXPECT_EQ(t.get_dynamic_state(), DynamicStatus::Full);
    EXPECT_EQ(t.get_dynamic_shape_obj(), kxn::no_dynamic_shape());
    EXPECT_EQ(t.tile_support_bits(), 0u);
}

TEST(ShapeTensor, RankOneAnswersItsDimForAnyIndex) {
    Restored r({17});
    auto &t = r.make<TensorShape<1>>();
    EXPECT_EQ(t.dim(0), 17u);
    // Index 5 is beyond the rank, yet the single dim is returned.
    EXPECT_EQ(t.dim(5), 17u);
    EXPECT_EQ(t.get_tensor_format_code(), 0x20000100u);
}

TEST(ShapeTensor, OrderAndCopies) {
    OutputDef a{}, b{};
    a.dims[0] = 2, a.dims[1] = 5;
    b.dims[0] = 2, b.dims[1] = 7;
    Graph g;
    const TensorShape<2> x(nullptr, a, g), y(nullptr, b, g);
    // The first differing dim decides, and the result is the difference itself: 2 equals 2, then 5
    // - 7 = -2.
    EXPECT_EQ(x.compare_sametype(&y), -2);
    EXPECT_EQ(y.compare_sametype(&x), 2);
    EXPECT_EQ(x.compare_sametype(&x), 0);
    OutputDef c{};
    c.dims[0] = 0xFFFFFFFFu;
    const TensorShape<2> z(nullptr, c, g);
    EXPECT_EQ(x.compare_sametype(&z), 3); // 2 - 0xFFFFFFFF wraps to 3

    // The output pointer already owns a tensor with other dims, so the check of dim(1) below shows
    // that clone_util replaces it; the old one would answer 0.
    std::unique_ptr<Tensor> out(new TensorShape<2>(nullptr, c, g));
    Tensor::tensor_blockinfo info;
    // Filled with a nonzero pattern so that a field clone_util forgot to set would not pass for
    // zero.
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(y.clone_util(nullptr, &out, &info), 0);
    EXPECT_EQ(out->dim(1), 7u);
    EXPECT_EQ(out->compare_sametype(&y), 0);
    EXPECT_EQ(info.blocks, nullptr);
    EXPECT_EQ(info.n_blocks, 0u);
    EXPECT_EQ(info.dtype, DType::UNKNOWN);
    EXPECT_EQ(info.chunked, 0);
}

TEST(ScalarTensor, FloatScalarHoldsItsValueInline) {
    // These are the bits of 1.0f; the value is stored in the stream as its raw word.
    Restored r({0x3F800000u});
    auto &t = r.make<TensorSclrDT<DType::Float32>>();
    EXPECT_EQ(t.value, 1.0f);
    const long far[2] = {123, -9};
    // A scalar has one element, so the coordinates are ignored, even a rank of 2 and a negative
    // index, and the interface pointer may be null.
    EXPECT_EQ(t.element_addr(2, far, nullptr), &t.value);
    EXPECT_EQ(t.raw_data(), &t.value);
    EXPECT_EQ(t.rank(), 0u);
    // Every dim of a scalar is 1 although its rank is 0.
    EXPECT_EQ(t.dim(7), 1u);
    EXPECT_TRUE(t.get_dims().empty());
    EXPECT_EQ(t.get_tensor_format_code(), 0x30000084u);
    EXPECT_EQ(t.get_tensor_info(), 0x30000000u);
    EXPECT_EQ(t.find_content_hash(), 0xF8A5CC00u);
    EXPECT_STREQ(t.true_name(), "nf");
    EXPECT_EQ(t.interface().entry, &kxn::ifc_method_table[4]);
    EXPECT_EQ(static_cast<const void *>(t.interface().obj), &kxn::ifc_method_table[4]);
    EXPECT_EQ(t.intfc.info, 0x00060404u);
    EXPECT_EQ(t.interface_scale(), 1.0f);
    EXPECT_EQ(t.interface_offset(), 0);

    const TensorSclrDT<DType::Float32> two(nullptr, 2.0f), one(nullptr, 1.0f),
        nan(nullptr, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(t.compare_sametype(&two), -1);
    EXPECT_EQ(two.compare_sametype(&t), 1);
    EXPECT_EQ(t.compare_sametype(&one), 0);
    // NaN is neither less than nor equal to anything, so the result is 1 whichever side it is on,
    // and swapping the arguments does not flip the sign.
    EXPECT_EQ(nan.compare_sametype(&one), 1);
    EXPECT_EQ(one.compare_sametype(&nan), 1);
    // The hash depends on the type and not on the value, so equal hashes do not mean equal
    // scalars; compare_sametype has to decide.
    EXPECT_EQ(two.find_content_hash(), t.find_content_hash());

    std::unique_ptr<Tensor> out;
    Tensor::tensor_blockinfo info;
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(two.clone_util(nullptr, &out, &info), 0);
    EXPECT_EQ(*static_cast<float *>(out->raw_data()), 2.0f);
    // The dtype is reported even though a scalar has no memory blocks to list.
    EXPECT_EQ(info.dtype, DType::Float32);
    EXPECT_EQ(info.n_blocks, 0u);
    EXPECT_EQ(info.mem_class, 0u);
}

TEST(ScalarTensor, IntScalar) {
    Restored r({0xFFFFFFFFu});
    auto &t = r.make<TensorSclrDT<DType::Int32>>();
    EXPECT_EQ(t.value, -1);
    EXPECT_EQ(t.dim(7), 1u);
    EXPECT_EQ(t.rank(), 0u);
    EXPECT_EQ(t.get_tensor_format_code(), 0x30000085u);
    EXPECT_EQ(t.find_content_hash(), 0x76CF3F00u);
    EXPECT_EQ(t.get_dtype_intfc().dtype, DType::Int32);
    const TensorSclrDT<DType::Int32> one(nullptr, 1);
    // An unsigned comparison would see 0xFFFFFFFF as greater than 1 and return 1.
    EXPECT_EQ(t.compare_sametype(&one), -1); // signed
    EXPECT_EQ(one.find_content_hash(), t.find_content_hash());
}

TEST(ScalarTensor, TypeNames) {
    // The part after the colon is the short code that true_name returns for the scalar and shape
    // types, such as "nf", followed by the readable name.
    EXPECT_STREQ(code_to_type_name<TensorShape<1>>(), "CODE_TO_TENSORTYPE:s1 TensorShape<1>");
    EXPECT_STREQ(code_to_type_name<TensorShape<5>>(), "CODE_TO_TENSORTYPE:s5 TensorShape<5>");
    EXPECT_STREQ(code_to_type_name<TensorSclrDT<DType::Float32>>(), "CODE_TO_TENSORTYPE:nf TensorScalar<float>");
    EXPECT_STREQ(code_to_type_name<TensorSclrDT<DType::Int32>>(), "CODE_TO_TENSORTYPE:ni TensorScalar<NN_INT32_T>");
    // Asks the class's static function directly instead of the free function template used above.
    EXPECT_STREQ(TensorSclrDT<DType::Int64>::code_to_type_name(), "CODE_TO_TENSORTYPE:nl TensorScalar<NN_INT64_T>");
}

} // namespace
