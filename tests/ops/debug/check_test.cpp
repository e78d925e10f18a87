// The Check operator's comparison: structure first, then every element as a real value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kxn/deser_registry.h"
#include "kxn/interface.h"
#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "support/log_capture.h"

// Compares two in-memory tensors through the abstract Tensor interface, without building a graph.
// DenseTensor holds the values and answers the queries for type, dims and element address. The
// tests pass the found tensor first and the expected one second, then check the integer result and
// the captured log text. The exact log lines are part of what is tested, so rewording a message in
// the operator breaks these tests. The last test looks instead at the operator's entry in the
// registry.
template <typename T> int check_impl(const T &found, const T &expected);

namespace {

// A dense row-major tensor over caller values: float elements, or 8-bit codes with a scale and offset.
class DenseTensor : public FakeTensor {
public:
    // Leaves quant_ null, which makes the other methods treat the tensor as float. The number of
    // values should equal the product of dims; nothing here checks it.
    DenseTensor(std::vector<unsigned> dims, std::vector<float> values)
        : dims_(std::move(dims)), floats_(std::move(values)) {}
    // Takes offset before scale, the reverse of the quant(scale, offset) call used in the graph
    // tests.
    DenseTensor(std::vector<unsigned> dims, std::vector<std::uint8_t> codes, int offset, float scale)
        : dims_(std::move(dims)), codes_(std::move(codes)),
          quant_(std::make_unique<ScaleOffsetInterface<unsigned char>>(offset, scale)) {}

    unsigned rank() const override { return static_cast<unsigned>(dims_.size()); }
    unsigned dim(unsigned i) const override { return dims_.at(i); }
    std::span<const unsigned> get_dims() const override { return dims_; }
    // The dims are fixed at construction, so a request to change them is ignored.
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus{}; }
    DTypeScaleOffset get_dtype_intfc() const override {
        if (quant_) return {DType::QUInt8, quant_->parms.scale, quant_->parms.offset};
        return {DType::Float32, 1.0f, 0};
    }
    // The quantized reference points into quant_, which this tensor owns, so it must not outlive
    // the tensor. Float needs no parameters, and the table entry itself fills the object slot.
    kxn::InterfaceRef interface() const override {
        if (quant_) return {&kxn::ifc_entry(DType::QUInt8), quant_.get()};
        const kxn::IfcMethodEntry *e = &kxn::ifc_entry(DType::Float32);
        return {e, e};
    }
    // Folds the coordinates into a row-major index and checks each against its dim. For dims {2,3}
    // and coordinates (1,2) the index goes 0, 1, then 1*3+2 = 5.
    void *element_addr(unsigned rank, const long *coords, kxn::InterfaceRef *ir) const override {
        EXPECT_EQ(rank, dims_.size());
        std::size_t index = 0;
        for (unsigned i = 0; i < rank; ++i) {
            EXPECT_GE(coords[i], 0);
            EXPECT_LT(static_cast<unsigned long>(coords[i]), dims_[i]) << "coordinate " << i << " out of range";
            index = index * dims_[i] + static_cast<std::size_t>(coords[i]);
        }
        if (ir != nullptr) *ir = interface();
        const std::size_t n = quant_ ? codes_.size() : floats_.size();
        EXPECT_LT(index, n);
        // EXPECT_LT records the failure but does not stop the call, so a bad index falls back to
        // the first element instead of addressing past the data.
        if (index >= n) index = 0;
        return quant_ ? static_cast<void *>(const_cast<std::uint8_t *>(&codes_[index]))
                      : static_cast<void *>(const_cast<float *>(&floats_[index]));
    }

private:
    std::vector<unsigned> dims_;
    std::vector<float> floats_;
    std::vector<std::uint8_t> codes_;
    std::unique_ptr<ScaleOffsetInterface<unsigned char>> quant_;
};

// Steps of 0.5 from -3.0 are exact in float, so the six-decimal texts in the expected lines are
// exact too: element 2 is -2.0 and element 5 is -0.5.
std::vector<float> iota(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i) * 0.5f - 3.0f;
    return v;
}
// Gives 1 for an empty dims list and 0 as soon as one dim is zero.
std::size_t count(const std::vector<unsigned> &dims) {
    std::size_t n = 1;
    for (unsigned d : dims)
        n *= d;
    return n;
}

struct MismatchCase {
    std::vector<unsigned> dims;
    std::size_t flat_index; // the one element that differs
    int result;
    std::string line; // the one mismatch line expected
};

TEST(CheckOp, FirstElementMismatchGivesTheRankResultAndItsLine) {
    // Ranks one to three answer -1 with an ERROR line, ranks four and five answer 3 with a plain
    // line. Flat index 5 in {2,3} is (1,2), where iota gives the found value -0.500000.
    const MismatchCase cases[] = {
        {{4}, 2, -1, "check:95::ERROR:data mismatch at (2), expected 9.000000, found -2.000000\n"},
        {{2, 3}, 1, -1, "check:88::ERROR:data mismatch at (0,1), expected 9.000000, found -2.500000\n"},
        {{2, 3}, 5, -1, "check:88::ERROR:data mismatch at (1,2), expected 9.000000, found -0.500000\n"},
        {{1, 2, 3}, 5, -1, "check:80::ERROR:data mismatch at (0,1,2), expected 9.000000, found -0.500000\n"},
        {{1, 1, 2, 3}, 5, 3, "check:72:data mismatch at (0,0,1,2), expected 9.000000, found -0.500000\n"},
        {{1, 1, 1, 2, 3}, 5, 3, "check:66:data mismatch at (0,0,0,1,2), expected 9.000000, found -0.500000\n"},
    };
    for (const MismatchCase &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<float> want = iota(count(c.dims));
        std::vector<float> got = want;
        want[c.flat_index] = 9.0f;
        // A second, later difference must not be the one reported.
        if (c.flat_index + 1 < got.size()) got.back() += 1.0f;
        DenseTensor found(c.dims, got), expected(c.dims, want);
        support::LogCapture log(11);
        // Tensor is named explicitly because deduction would pick DenseTensor and ask for a
        // different instantiation.
        EXPECT_EQ(check_impl<Tensor>(found, expected), c.result);
        EXPECT_TRUE(log.contains(c.line));
        EXPECT_FALSE(log.contains("check:110:check node OK\n"));
    }
}

TEST(CheckOp, RankFourMismatchIsQuietBelowDebugLevel) {
    const std::vector<unsigned> dims{1, 1, 2, 3};
    std::vector<float> a = iota(6), b = a;
    b[5] = 100.0f;
    DenseTensor found(dims, a), expected(dims, b);
    // The same kind of mismatch logs a line when the capture is opened with 11. With 2 the result
    // must still be 3 while nothing is logged.
    support::LogCapture log(2);
    EXPECT_EQ(check_impl<Tensor>(found, expected), 3);
    EXPECT_TRUE(log.lines().empty());
}

TEST(CheckOp, EqualTensorsPassAndNaNNeverEqualsItself) {
    const std::vector<unsigned> dims{1, 2, 2, 2};
    std::vector<float> v = iota(8);
    v[1] = -0.0f;
    std::vector<float> w = v;
    w[1] = 0.0f; // +0 and -0 compare equal
    {
        DenseTensor a(dims, v), b(dims, w);
        support::LogCapture log(11);
        EXPECT_EQ(check_impl<Tensor>(a, b), 0);
        EXPECT_TRUE(log.contains("check:110:check node OK\n"));
        EXPECT_TRUE(log.contains("check:50:Check execute... dims[3] = 2, 2\n"));
    }
    // Flat index 6 in dims {1,2,2,2} is (0,1,1,0), the coordinate in the expected line.
    v[6] = std::numeric_limits<float>::quiet_NaN();
    DenseTensor self(dims, v);
    support::LogCapture log(11);
    // Passing one object on both sides also rules out a shortcut that treats identical tensors as
    // equal.
    EXPECT_EQ(check_impl<Tensor>(self, self), 3);
    EXPECT_TRUE(log.contains("check:72:data mismatch at (0,1,1,0), expected nan, found nan\n"));
}

TEST(CheckOp, QuantizedElementsCompareAsRealValues) {
    const std::vector<unsigned> dims{1, 1, 1, 3};
    // Real values 1.0, 2.0, 3.0 under two different quantizations.
    DenseTensor a(dims, std::vector<std::uint8_t>{12, 14, 16}, 10, 0.5f);
    // The real value is (code - offset) * scale: (12 - 10) * 0.5 = 1.0 matches (1 - 0) * 1.0,
    // though the codes differ.
    DenseTensor b(dims, std::vector<std::uint8_t>{1, 2, 3}, 0, 1.0f);
    EXPECT_EQ(check_impl<Tensor>(a, b), 0);
    // Code 4 stands for 4.0 here, while the third element of a is (16 - 10) * 0.5 = 3.0.
    DenseTensor c(dims, std::vector<std::uint8_t>{1, 2, 4}, 0, 1.0f);
    EXPECT_EQ(check_impl<Tensor>(a, c), 3);
}

TEST(CheckOp, StructuralMismatchesAreRefusedBeforeAnyElementIsRead) {
    struct Case {
        DenseTensor found, expected;
        std::string line;
    };
    const std::vector<unsigned> d4{1, 1, 2, 3};
    // The dims {1,1,3,2} keep both the rank and the six elements of d4, so only the dim-by-dim
    // comparison can refuse them, at index 2. The rank 0 and rank 6 pairs agree in structure and
    // are refused for the rank itself.
    Case cases[] = {
        {DenseTensor(d4, iota(6)), DenseTensor(d4, std::vector<std::uint8_t>(6), 0, 1.0f),
         "check:41::ERROR:check fail get_dtype() 4 != 1 \n"},
        {DenseTensor(d4, iota(6)), DenseTensor({2, 3}, iota(6)), "check:42::ERROR:check fail rank() 4 != 2 \n"},
        {DenseTensor(d4, iota(6)), DenseTensor({1, 1, 3, 2}, iota(6)), "check:45::ERROR:check fail dim(i) 2 != 3 \n"},
        {DenseTensor({}, {}), DenseTensor({}, {}), "check:102::ERROR:Unable to check rank 0 Tensors\n"},
        {DenseTensor({1, 1, 1, 1, 1, 2}, iota(2)), DenseTensor({1, 1, 1, 1, 1, 2}, iota(2)),
         "check:102::ERROR:Unable to check rank 6 Tensors\n"},
    };
    // Iterates by reference because a DenseTensor owns a unique_ptr and cannot be copied.
    for (Case &c : cases) {
        SCOPED_TRACE(c.line);
        support::LogCapture log(11);
        EXPECT_EQ(check_impl<Tensor>(c.found, c.expected), -1);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(CheckOp, RankSixIsRefusedAfterTheDimensionLines) {
    DenseTensor a({1, 1, 1, 1, 1, 2}, iota(2)), b({1, 1, 1, 1, 1, 2}, iota(2));
    support::LogCapture log(11);
    EXPECT_EQ(check_impl<Tensor>(a, b), -1);
    // Must be an ASSERT: with fewer than two lines the unsigned size() - 2 below would wrap
    // around.
    ASSERT_GE(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[log.lines().size() - 2], "check:50:Check execute... dims[5] = 2, 2\n");
    EXPECT_EQ(log.lines().back(), "check:102::ERROR:Unable to check rank 6 Tensors\n");
}

TEST(CheckOp, EmptyTensorsPassWithoutReadingAnElement) {
    // A zero in any dimension leaves nothing to compare; no element address may be asked for.
    for (const std::vector<unsigned> &dims : {std::vector<unsigned>{0, 3}, std::vector<unsigned>{2, 0, 4}}) {
        // With no values stored, a request for an element address would fail the range checks in
        // element_addr.
        DenseTensor a(dims, {}), b(dims, {});
        support::LogCapture log(11);
        EXPECT_EQ(check_impl<Tensor>(a, b), 0);
        EXPECT_TRUE(log.contains("check:110:check node OK\n"));
    }
}

TEST(CheckOp, RegisteredUnderItsTypeSignature) {
    kxn::register_all_ops();
    const kxn::OpDeserMap &ops = kxn::op_deser_registry();
    const auto it = ops.find("Check@t*2");
    // Stops the test when the key is absent, since the lines below dereference the iterator.
    ASSERT_NE(it, ops.end());
    EXPECT_NE(it->second.fn.ctor, nullptr);
    EXPECT_FALSE(it->second.from_op_package);
}

} // namespace
