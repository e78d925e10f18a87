// The abstract tensor: its slot order, the defaults, FakeTensor's answers, the checksum and the deleter of
// restored tensors.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <typeinfo>

#include "kxn/graph.h"
#include "kxn/interface.h"
#include "kxn/tensor.h"
#include "tensor_test_util.h"

namespace {

// Under the Itanium ABI a pointer to a virtual member holds 1 + the byte offset of its slot.
template <typename F> std::size_t slot_of(F f) {
    // Mirrors the two words of such a pointer. Only ptr is used; adj, the adjustment of the object
    // pointer, plays no part in the slot number.
    struct Rep {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    // Guards the memcpy below: if member pointers had another size, the build would stop instead
    // of reading a wrong word.
    static_assert(sizeof(F) == sizeof(Rep));
    std::memcpy(&rep, &f, sizeof rep);
    // With 8-byte pointers, a stored value of 33 means byte offset 32 and so slot 4.
    return (rep.ptr - 1) / sizeof(void *);
}

TEST(TensorInterface, ThirtyThreeOperationsInSlotOrder) {
    using T = Tensor;
    // The order of this array is the expected order of the virtual functions, so adding, removing
    // or moving one in Tensor means changing the list as well. The casts pick one of the two
    // set_dims overloads. The destructor is missing because its address cannot be taken.
    const std::size_t slots[] = {
        slot_of(&T::interface),
        slot_of(&T::true_name),
        // slots 2 and 3: the destructor and the deleting destructor
        slot_of(&T::rank),
        slot_of(&T::dim),
        slot_of(&T::get_dims),
        slot_of(&T::max_dim),
        slot_of(&T::get_max_dims),
        slot_of(&T::find_content_hash),
        slot_of(&T::element_addr),
        slot_of(&T::get_dtype_intfc),
        slot_of(&T::get_tensor_info),
        slot_of(&T::get_tensor_format_code),
        slot_of(static_cast<int (T::*)(const unsigned *)>(&T::set_dims)),
        slot_of(static_cast<int (T::*)(const Tensor &)>(&T::set_dims)),
        slot_of(&T::set_valid_dims),
        slot_of(&T::get_dynamic_state),
        slot_of(&T::get_dynamic_shape_obj),
        slot_of(&T::raw_data),
        slot_of(&T::set_raw_data_despite_danger),
        slot_of(&T::total_storage_elements),
        slot_of(&T::total_storage_bytes),
        slot_of(&T::valid_storage_elements),
        slot_of(&T::valid_storage_bytes),
        slot_of(&T::enum_memory_blocks),
        slot_of(&T::get_checksum),
        slot_of(&T::read_tile),
        slot_of(&T::write_tile),
        slot_of(&T::tile_support_bits),
        slot_of(&T::allocate_func),
        slot_of(&T::compare_sametype),
        slot_of(&T::clone_util),
    };
    // The two destructor entries push everything after true_name up by two: operation 2, rank, is
    // expected in slot 4.
    for (std::size_t i = 0; i < std::size(slots); ++i)
        EXPECT_EQ(slots[i], i < 2 ? i : i + 2) << "operation " << i;
    // 31 listed operations and the two destructor slots.
    EXPECT_EQ(std::size(slots) + 2, 33u);
    // The single pointer is the one to the virtual table.
    EXPECT_EQ(sizeof(Tensor), sizeof(void *)); // no fields of its own
}

// The expected values follow from two shift steps per byte: the parity of bits 0, 1, 3 and 4
// enters at bit 63 as the state moves right by one, and the byte is then XORed into the low end. A
// length of 0 returns the starting state.
TEST(TensorChecksum, ByteSteps) {
    const unsigned char bytes[] = {0x00, 0x5A};
    EXPECT_EQ(kxn::checksum_bytes(0x1234, bytes, 0), 0x1234u);
    EXPECT_EQ(kxn::checksum_bytes(0, bytes, 1), 0u);
    // From 1: the tap feeds bit 63, the second shift moves it down, then 0x5A goes in after two more.
    EXPECT_EQ(kxn::checksum_bytes(1, bytes, 2), 0x100000000000005Aull);
    const unsigned char ff = 0xFF, one = 0x01;
    // The state goes 0x1B, 0x0D, 0x06 with even parity both times, and 0x06 XOR 0xFF is 0xF9.
    EXPECT_EQ(kxn::checksum_bytes(0x1B, &ff, 1), 0xF9u);               // taps 0,1,3,4 all set: even parity
    // 3 has even parity and becomes 1; 1 has odd parity, so it shifts out and sets bit 63 before
    // 0x01 is XORed in.
    EXPECT_EQ(kxn::checksum_bytes(3, &one, 1), 0x8000000000000001ull); // odd parity on the second step
}

class Partial : public FakeTensor {
public:
    using FakeTensor::FakeTensor;
    ~Partial() override { ++destroyed; }
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    // Shared by all Partial objects in the process, including locals of other tests and classes
    // derived from it, so a test that reads it must reset it first.
    static inline int destroyed = 0;
};

TEST(FakeTensorAnswers, HarmlessAnswersDoNotLog) {
    Partial t;
    // The capture is in place before the first call, and the check for an empty log at the end
    // covers every call in between.
    tt::LogCapture log;
    EXPECT_EQ(t.rank(), 0u);
    EXPECT_EQ(t.dim(3), 0u);
    EXPECT_EQ(t.max_dim(3), 0u);
    EXPECT_TRUE(t.get_dims().empty());
    EXPECT_EQ(t.get_max_dims().data(), nullptr);
    unsigned dims[4] = {1, 2, 3, 4};
    EXPECT_EQ(t.set_dims(dims), 0);
    EXPECT_EQ(t.set_dims(t), 0);
    const DTypeScaleOffset dso = t.get_dtype_intfc();
    EXPECT_EQ(static_cast<int>(dso.dtype), 254);
    EXPECT_EQ(dso.scale, 1.0f);
    EXPECT_EQ(dso.offset, 0);
    // The Tensor defaults.
    EXPECT_EQ(t.find_content_hash(), 0u);
    EXPECT_EQ(t.get_tensor_info(), 0u);
    EXPECT_EQ(t.get_tensor_format_code(), 0u);
    EXPECT_EQ(t.get_checksum(), 0u);
    EXPECT_EQ(t.tile_support_bits(), 0u);
    // The default name comes from the dynamic type, so it is Partial's and not FakeTensor's.
    EXPECT_STREQ(t.true_name(), typeid(Partial).name());
    EXPECT_TRUE(log.lines().empty());
}

TEST(FakeTensorAnswers, BadCallsLogAndAnswerNull) {
    Partial t;
    tt::LogCapture log;
    const kxn::InterfaceRef r = t.interface();
    EXPECT_EQ(r.entry, &kxn::ifc_method_table[0]);
    // The object pointer is not null: it refers to the table entry itself.
    EXPECT_EQ(static_cast<const void *>(r.obj), &kxn::ifc_method_table[0]);
    EXPECT_EQ(t.raw_data(), nullptr);
    kxn::InterfaceRef ir;
    const long coords[4] = {0, 0, 0, 0};
    EXPECT_EQ(t.element_addr(4, coords, &ir), nullptr);
    // The interface is filled in even though the returned address is null, so callers get a usable
    // entry in either case.
    EXPECT_EQ(ir.entry, &kxn::ifc_method_table[0]);
    EXPECT_EQ(t.get_dynamic_shape_obj(), nullptr);
    // The text is compared whole and in call order: interface, raw_data, element_addr,
    // get_dynamic_shape_obj.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"tensor:219::ERROR:FakeTensor bad method call\n",
                                                     "tensor:257::ERROR:FakeTensor bad method call\n",
                                                     "tensor:263::ERROR:FakeTensor bad method call\n",
                                                     "tensor:290::ERROR:FakeTensor bad method call\n"}));
}

TEST(FakeTensorAnswers, UnsupportedOperationsThrow) {
    Partial t;
    Graph g;
    kxn::FakeAllocator a(0, g);
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    // The two byte counts are expected to fail under the name of the matching element count, which
    // shows that the exception comes from there. The lambdas capture by reference, so t, g and a
    // must outlive the loop.
    const Case cases[] = {
        {"allocate", [&] { t.allocate_func(a, 0); }},
        {"total_storage_elements", [&] { (void)t.total_storage_elements(); }},
        {"total_storage_elements", [&] { (void)t.total_storage_bytes(); }},
        {"valid_storage_elements", [&] { (void)t.valid_storage_elements(); }},
        {"valid_storage_elements", [&] { (void)t.valid_storage_bytes(); }},
        {"compare_sametype", [&] { (void)t.compare_sametype(&t); }},
        {"clone_util", [&] { (void)t.clone_util(nullptr, nullptr, nullptr); }},
    };
    for (const Case &c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally; an exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << c.what << " did not throw";
        } catch (const FakeTensor_badmethod &e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
    // Tiles go to the unsupported handlers.
    unsigned char buf[2048];
    try {
        t.read_tile(8, buf, 0, 0, 0, 0);
        ADD_FAILURE() << "read_tile did not throw";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "error");
    }
    EXPECT_THROW(t.write_tile(8, buf, 0, 0, 0, 0), std::runtime_error);
}

TEST(TensorRecords, OutputDefFromATensor) {
    class Ranked3 : public Partial {
    public:
        unsigned rank() const override { return 3; }
        // Answers for any index, past the rank too. If gen_output_def read beyond rank(), dims[3]
        // would be 13 instead of the 0 expected below.
        unsigned dim(unsigned i) const override { return 10 + i; }
        DTypeScaleOffset get_dtype_intfc() const override { return {DType::QUInt8, 0.5f, 3}; }
    } t;
    const OutputDef def = t.gen_output_def();
    EXPECT_EQ(def.rank, 3u);
    EXPECT_EQ(def.dtype, DType::QUInt8);
    EXPECT_EQ(def.scale, 0.5f);
    EXPECT_EQ(def.offset, 3);
    const unsigned expect[8] = {10, 11, 12, 0, 0, 0, 0, 0};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(def.dims[i], expect[i]) << i;
    // Rank, dtype, eight dims, scale and offset take four bytes each, 48 in total.
    static_assert(sizeof(OutputDef) == 12 * 4 && sizeof(DTypeScaleOffset) == 12);
}

TEST(TensorRecords, DeleterWithDisableLeavesArenaTensorsAlone) {
    Partial::destroyed = 0;
    auto *t = new Partial;
    {
        // With deletion disabled, the end of this scope leaves the object alive, which is why the
        // same raw pointer can be given to a second owner below and is destroyed exactly once.
        std::unique_ptr<Tensor, kxn::DeleterWithDisable<Tensor>> held(t, kxn::DeleterWithDisable<Tensor>(true));
        EXPECT_TRUE(held.get_deleter().delete_disabled());
    }
    EXPECT_EQ(Partial::destroyed, 0);
    {
        std::unique_ptr<Tensor, kxn::DeleterWithDisable<Tensor>> owned(t);
        EXPECT_FALSE(owned.get_deleter().delete_disabled());
    }
    EXPECT_EQ(Partial::destroyed, 1);
    // Called directly, because unique_ptr does not invoke its deleter for a null pointer.
    kxn::DeleterWithDisable<Tensor>(false)(nullptr);
    EXPECT_EQ(Partial::destroyed, 1);
}

TEST(TensorRecords, GraphOptionsAndNames) {
    Graph g;
    EXPECT_FALSE(kxn::tensor_wide_crouton_disabled(g));
    g.disable_wide_croutons = true;
    g.disable_tall_croutons = true;
    EXPECT_TRUE(kxn::tensor_wide_crouton_disabled(g));
    EXPECT_TRUE(kxn::tensor_tall_crouton_disabled(g));
    EXPECT_STREQ(kxn::get_op_true_name(nullptr), "op nullptr");
    EXPECT_STREQ(code_to_type_name<Tensor>(), "CODE_TO_TENSORTYPE:t Tensor");
    const kxn::minObj::hashset empty = Partial().get_memory_blocks(0);
    EXPECT_EQ(empty.count, 0u);
    // An empty set is marked by a mask of all ones together with a count of 0.
    EXPECT_EQ(empty.mask, 0xFFFFFFFFu);
}

} // namespace
