// Every concrete tensor type, built from a stream record, from an output description and by cloning,
// against the information and format words of the type table; then the shared per-type machinery
// (interface access, ordering, cloning, hashing).

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>

#include "kxn/concrete_tensor.h"
#include "layout_test_util.h"

namespace {

// Rows are in the order of the type table, which TableMatchesTheTypeList compares index by index,
// so a new type has to be entered at the same place in both. The other tests look the type up by
// name.
struct Expected {
    const char *name;
    // The code does not identify a type: the 4x1 and 2x2 croutons both use c#B, and F#B-style
    // uniqueness cannot be assumed for lookups. The name is the key.
    const char *code;
    // Where a type has a _TCM twin, the two rows differ by bit 16 in this word and in the format
    // word: 0x10000411 becomes 0x10010411 for QuantUint8.
    std::uint32_t info;
    std::uint32_t format;
};

// The type table: code, information word, format word.
const Expected kExpected[] = {
    {"QuantUint8", "fB", 0x10000411u, 0x10020401u},
    {"QuantUint8_TCM", "FB", 0x10010411u, 0x10030401u},
    {"QuantInt8", "fb", 0x10000417u, 0x10020407u},
    {"QuantInt8_TCM", "Fb", 0x10010417u, 0x10030407u},
    {"QuantUint8_5D", "f5B", 0x10000511u, 0x10020501u},
    {"QuantUint8_5D_TCM", "F5B", 0x10010511u, 0x10030501u},
    {"QuantInt8_5D", "f5b", 0x10000517u, 0x10020507u},
    {"QuantInt8_5D_TCM", "F5b", 0x10010517u, 0x10030507u},
    {"QuantUint16", "fH", 0x10000412u, 0x10020442u},
    {"QuantUint16_TCM", "FH", 0x10010412u, 0x10030442u},
    {"QuantInt16", "fh", 0x10000413u, 0x10020443u},
    {"QuantInt16_TCM", "Fh", 0x10010413u, 0x10030443u},
    {"PlainFloat16", "fe", 0x10000418u, 0x10000448u},
    {"PlainFloat16_TCM", "Fe", 0x10010418u, 0x10010448u},
    {"F16Weights", "fw", 0x10000418u, 0x10000448u},
    {"F16Weights_TCM", "Fw", 0x10010418u, 0x10010448u},
    {"QuantUint16_5D", "f5H", 0x10000512u, 0x10020542u},
    {"QuantUint16_5D_TCM", "F5H", 0x10010512u, 0x10030542u},
    {"QuantInt16_5D", "f5h", 0x10000513u, 0x10020543u},
    {"QuantInt16_5D_TCM", "F5h", 0x10010513u, 0x10030543u},
    {"PlainFloat16_5D", "f5e", 0x10000518u, 0x10000548u},
    {"PlainFloat16_5D_TCM", "F5e", 0x10010518u, 0x10010548u},
    {"PlainFloat", "ff", 0x10000414u, 0x10000484u},
    {"PlainFloat_TCM", "Ff", 0x10010414u, 0x10010484u},
    {"Int32", "fi", 0x10000415u, 0x10000485u},
    {"Int32_TCM", "Fi", 0x10010415u, 0x10010485u},
    {"WFloat", "ft", 0x10000415u, 0x10000485u},
    {"WFloat_TCM", "Ft", 0x10010415u, 0x10010485u},
    {"QuantInt32", "fs", 0x10000416u, 0x10020486u},
    {"QuantInt32_TCM", "Fs", 0x10010416u, 0x10030486u},
    {"PlainFloat5D", "f5f", 0x10000514u, 0x10000584u},
    {"PlainFloat_5D_TCM", "F5f", 0x10010514u, 0x10010584u},
    {"Int32_5D", "f5i", 0x10000515u, 0x10000585u},
    {"Int32_5D_TCM", "F5i", 0x10010515u, 0x10010585u},
    {"Int32_6D", "f6i", 0x10000615u, 0x10000685u},
    {"Int64", "fl", 0x10000419u, 0x100004C9u},
    {"Int64_TCM", "Fl", 0x10010419u, 0x100104C9u},
    {"QUint8Crouton", "cB", 0x10000411u, 0x101E0401u},
    {"QUint8Crouton_TCM", "CB", 0x10010411u, 0x101F0401u},
    {"QInt8Crouton", "cb", 0x10000417u, 0x101E0407u},
    {"QInt8Crouton_TCM", "Cb", 0x10010417u, 0x101F0407u},
    {"QUint16Crouton", "cH", 0x10000412u, 0x101E0442u},
    {"QUint16Crouton_TCM", "CH", 0x10010412u, 0x101F0442u},
    {"QInt16Crouton", "ch", 0x10000413u, 0x101E0443u},
    {"QInt16Crouton_TCM", "Ch", 0x10010413u, 0x101F0443u},
    {"F16Crouton", "ce", 0x10000418u, 0x101C0448u},
    {"F16Crouton_TCM", "Ce", 0x10010418u, 0x101D0448u},
    {"FloatCrouton", "cf", 0x10000414u, 0x101C0484u},
    {"FloatCrouton_TCM", "Cf", 0x10010414u, 0x101D0484u},
    {"Int32Crouton", "ci", 0x10000415u, 0x101C0485u},
    {"Int32Crouton_TCM", "Ci", 0x10010415u, 0x101D0485u},
    {"WFloatCrouton", "ct", 0x10000415u, 0x101C0485u},
    {"WFloatCrouton_TCM", "Ct", 0x10010415u, 0x101D0485u},
    {"QInt32Crouton", "cs", 0x10000416u, 0x101E0486u},
    {"QInt32Crouton_TCM", "Cs", 0x10010416u, 0x101F0486u},
    {"QUint8Crouton4x1", "c#B", 0x10000411u, 0x101E0401u},
    {"QUint8Crouton4x1_TCM", "C#B", 0x10010411u, 0x101F0401u},
    {"QUint8Crouton2x2", "c#B", 0x10000411u, 0x101E0401u},
    {"QUint8Crouton2x2_TCM", "C#B", 0x10010411u, 0x101F0401u},
    {"QUint8WideCrouton", "wB", 0x10000411u, 0x101E0401u},
    {"QUint8WideCrouton_TCM", "WB", 0x10010411u, 0x101F0401u},
    {"QInt32WideCrouton", "ws", 0x10000416u, 0x101E0486u},
    {"QInt32WideCrouton_TCM", "Ws", 0x10010416u, 0x101F0486u},
    {"QUint8WideCrouton2x2", "w#B", 0x10000411u, 0x101E0401u},
    {"QUint8WideCrouton2x2_TCM", "W#B", 0x10010411u, 0x101F0401u},
    {"SWeights", "xwb", 0x10000417u, 0x101A0407u},
    {"SWeights_TCM", "Xwb", 0x10010417u, 0x101B0407u},
    {"pkSWeights", "xpb", 0x10000417u, 0x101A0407u},
    {"pkSWeights_TCM", "Xpb", 0x10010417u, 0x101B0407u},
    {"shflSWeights", "xsb", 0x10000417u, 0x101A0407u},
    {"shflSWeights_TCM", "Xsb", 0x10010417u, 0x101B0407u},
    {"dwUWeights", "xdB", 0x10000411u, 0x101A0401u},
    {"WeightsF16", "xwe", 0x10000418u, 0x10180448u},
    {"WeightsF16_TCM", "Xwe", 0x10010418u, 0x10190448u},
    {"pkWeightsF16", "xpe", 0x10000418u, 0x10180448u},
    {"pkWeightsF16_TCM", "Xpe", 0x10010418u, 0x10190448u},
    {"Predicate", "qH", 0x10000412u, 0x10320442u},
};

// An unknown name throws, so a misspelt or removed type ends the test with that name in the
// message rather than comparing against a wrong entry.
const kxn::TensorTypeDesc &type(const std::string &name) {
    for (const auto &t : kxn::tensor_type_table())
        if (name == t.name) return t;
    throw std::invalid_argument(name);
}

// These are the types whose table entry has no make function, so they cannot be built from an
// output description. F16Weights is left out in spite of its name: its row must have one.
bool is_weight(const std::string &name) {
    for (const char *w : {"SWeights", "pkSWeights", "shflSWeights", "dwUWeights", "WeightsF16", "pkWeightsF16"})
        if (name == w || name == std::string(w) + "_TCM") return true;
    return false;
}

// What every tensor of type e answers, however it was made.
void expect_type_words(const Tensor &t, const Expected &e, const kxn::TensorTypeDesc &d) {
    EXPECT_STREQ(t.true_name(), e.code);
    // Tensor is polymorphic, so typeid on the reference gives the concrete class. This is what
    // separates types that share a code, which the string comparison above cannot do.
    EXPECT_EQ(typeid(t), *d.type);
    EXPECT_EQ(t.get_tensor_info(), e.info);
    EXPECT_EQ(t.get_tensor_format_code(), e.format);
    EXPECT_EQ(t.rank(), d.rank);
    EXPECT_EQ(t.tile_support_bits(), d.tile_bits);
    const kxn::InterfaceRef ir = t.interface();
    EXPECT_EQ(ir.entry, &kxn::ifc_entry(d.dtype));
    // Plain types carry their method entry in place of an interface object.
    if (!d.quantized) {
        // The two pointers have different static types, so they are compared as plain addresses.
        // For quantized types the object is a separate one that holds scale and offset.
        EXPECT_EQ(static_cast<const void *>(ir.obj), static_cast<const void *>(ir.entry));
    }
    // The information word has to be readable through obj in both cases, so a caller need not ask
    // first whether the type is quantized.
    EXPECT_EQ(ir.obj->info, kxn::dtype_info_word(d.dtype));
}

TEST(ConcreteTypes, TableMatchesTheTypeList) {
    const auto table = kxn::tensor_type_table();
    // The sizes must agree before the loop, because one index runs over both tables.
    ASSERT_EQ(table.size(), std::size(kExpected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(kExpected[i].name);
        EXPECT_STREQ(table[i].name, kExpected[i].name);
        EXPECT_STREQ(table[i].code, kExpected[i].code);
        EXPECT_EQ(table[i].make == nullptr, is_weight(kExpected[i].name));
    }
}

class EveryType : public ::testing::Test {
protected:
    // A tensor of type d restored from a record over the main pool.
    auto restore_one(const kxn::TensorTypeDesc &d) {
        // The stream is local to this helper, so the tensor it returns must not depend on it
        // later. The tensor's data lies in the fixture's main pool, at offset 0.
        fx::graph::WordStream s;
        fx::layout::layout_record(s, lt::record_for(d, lt::RestoreFixture::kMainPool, 0));
        return d.deserialize(fx.reader(s));
    }
    // GoogleTest builds a new fixture object for each test, so the pools are fresh per test but
    // shared by all the types one test loops over.
    lt::RestoreFixture fx;
};

TEST_F(EveryType, FromAStreamRecord) {
    for (const Expected &e : kExpected) {
        SCOPED_TRACE(e.name);
        const auto &d = type(e.name);
        // Each type is read twice, from a record with a class index and from one in the older
        // form; writer and reader must be given the same flag. Both have to yield the same tensor.
        for (bool class_index : {true, false}) {
            SCOPED_TRACE(class_index ? "class index" : "older encodings");
            fx::graph::WordStream s;
            fx::layout::layout_record(s, lt::record_for(d, lt::RestoreFixture::kMainPool, 8192, class_index));
            // This word stands directly behind the record. Getting it back from next_word proves
            // that deserialize consumed the record exactly, neither a word less nor a word more.
            s.word(0x600D);
            kxn::Deserializer &r = fx.reader(s, class_index);
            auto t = d.deserialize(r);
            ASSERT_NE(t, nullptr);
            // The pointer must not delete the tensor when it goes out of scope, so the storage
            // stays with whoever restored it.
            EXPECT_TRUE(t.get_deleter().delete_disabled());
            EXPECT_EQ(r.next_word(), 0x600Du);
            EXPECT_EQ(r.pending_error, nullptr);
            expect_type_words(*t, e, d);
            const std::vector<std::uint32_t> dims = lt::record_dims(d);
            for (unsigned i = 0; i < dims.size(); ++i)
                EXPECT_EQ(t->max_dim(i), dims[i]);
            // The all-zero coordinate is valid for any shape without empty dims, so one check
            // serves every rank. The null last argument shows that the interface output is
            // optional.
            const std::vector<long> origin(d.rank, 0);
            EXPECT_EQ(t->element_addr(d.rank, origin.data(), nullptr) != nullptr, true);
            EXPECT_EQ(t->raw_data(), fx.main_pool + 8192); // the data, or the first block
            const DTypeScaleOffset dso = t->get_dtype_intfc();
            EXPECT_EQ(dso.dtype, d.dtype);
            // Quantized types return the scale and offset of the record; the others answer with
            // the neutral 1.0 and 0, which leave a value unchanged.
            EXPECT_EQ(dso.scale, d.quantized ? 0.25f : 1.0f);
            EXPECT_EQ(dso.offset, d.quantized ? 3 : 0);
        }
    }
}

TEST_F(EveryType, ForAnOperatorOutput) {
    Graph &g = fx.graph();
    for (const Expected &e : kExpected) {
        const auto &d = type(e.name);
        // Weight types have no make function and are covered by the stream and cloning tests
        // alone.
        if (d.make == nullptr) continue;
        SCOPED_TRACE(e.name);
        std::vector<std::uint32_t> dims = lt::record_dims(d);
        OutputDef def{};
        def.rank = d.rank;
        def.dtype = d.dtype;
        for (unsigned i = 0; i < dims.size(); ++i)
            def.dims[i] = dims[i];
        // Offset and scale are set for every type, quantized or not. The checks further down show
        // that plain types ignore them.
        def.offset = -2;
        def.scale = 0.75f;
        std::unique_ptr<Tensor> t = d.make(nullptr, def, g);
        ASSERT_NE(t, nullptr);
        expect_type_words(*t, e, d);
        for (unsigned i = 0; i < dims.size(); ++i)
            EXPECT_EQ(t->dim(i), dims[i]);
        // Every tensor made for an output can change its current dims.
        std::vector<unsigned> smaller(dims.begin(), dims.end());
        // Taking one off the last dim makes the current shape smaller than the maximum, which is
        // reported as Partial. Singular types keep their dims here and so stay Full.
        if (d.family != Ldefs::Family::Singular) smaller.back() -= 1;
        t->set_valid_dims(smaller.data());
        EXPECT_EQ(t->get_dynamic_state(),
                  d.family == Ldefs::Family::Singular ? DynamicStatus::Full : DynamicStatus::Partial);
        const DTypeScaleOffset dso = t->get_dtype_intfc();
        EXPECT_EQ(dso.scale, d.quantized ? 0.75f : 1.0f);
        EXPECT_EQ(dso.offset, d.quantized ? -2 : 0);

        lt::BlockAllocator a(g);
        // The tensor has to ask for its memory once, with the memory class and element type of its
        // own type, and then report one block of that same class. A mix-up of main memory and TCM
        // would show in either list.
        t->allocate_func(a, 0);
        ASSERT_EQ(a.calls.size(), 1u);
        EXPECT_EQ(a.calls[0].mc, d.memclass);
        EXPECT_EQ(a.calls[0].dtype, d.dtype);
        lt::RecordingEnumerator en;
        t->enum_memory_blocks(en);
        ASSERT_EQ(en.reports.size(), 1u);
        EXPECT_EQ(en.reports[0].mc, d.memclass);
    }
}

TEST_F(EveryType, ByCloning) {
    for (const Expected &e : kExpected) {
        SCOPED_TRACE(e.name);
        const auto &d = type(e.name);
        auto t = restore_one(d);
        // The allocator is passed for the block tables a clone may need; the data itself is
        // shared, as the equal raw_data below shows.
        lt::BlockAllocator a(fx.graph());
        std::unique_ptr<Tensor> out;
        Tensor::tensor_blockinfo info{};
        EXPECT_EQ(t->clone_util(&a, &out, &info), 0);
        ASSERT_NE(out, nullptr);
        expect_type_words(*out, e, d);
        EXPECT_EQ(out->raw_data(), t->raw_data());
        // The clone has the same data, shape and interface values, so the ordering must call the
        // two equal.
        EXPECT_EQ(out->compare_sametype(t.get()), 0);
        EXPECT_EQ(out->get_dynamic_shape_obj(), t->get_dynamic_shape_obj());
        EXPECT_EQ(info.dtype, d.dtype);
        EXPECT_EQ(info.mem_class, static_cast<std::uint32_t>(d.memclass));
        // Crouton data is split into blocks of 2048 bytes reached through a table, so total size /
        // 2048 gives the count. The other families report a single block with the whole size.
        const bool crouton = d.family == Ldefs::Family::Crouton;
        EXPECT_EQ(info.n_blocks, crouton ? t->total_storage_bytes() / 2048 : 1u);
        EXPECT_EQ(info.block_bytes, crouton ? 2048u : t->total_storage_bytes());
        EXPECT_EQ(info.chunked, crouton ? 1 : 0);
        EXPECT_EQ(info.indirect, crouton ? 1 : 0);
        // blocks points to the slot holding the first block's address, not to the data, so one
        // dereference gives the data.
        EXPECT_EQ(*info.blocks, t->raw_data());
    }
}

// The operators check each operand's class at every execution through tensor_cast: it must answer what
// dynamic_cast answers for every pair of types, also for types that share a code (the interleaved croutons).
TEST_F(EveryType, TensorCastAnswersAsDynamicCast) {
    for (const Expected &e : kExpected) {
        SCOPED_TRACE(e.name);
        auto owned = restore_one(type(e.name));
        ASSERT_NE(owned, nullptr);
        Tensor *t = owned.get();
        const Tensor *ct = t;
        unsigned taken = 0;
// The macro is expanded once per type in the list and compares both the mutable and the const
// form. The name #T in the failure message tells which target type disagreed.
#define CAST_CASE(T, ...)                                                                                              \
    EXPECT_EQ(kxn::tensor_cast<ConcreteTensor<Tdefs::T>>(t), dynamic_cast<ConcreteTensor<Tdefs::T> *>(t)) << #T;       \
    EXPECT_EQ(kxn::tensor_cast<const ConcreteTensor<Tdefs::T>>(ct),                                                    \
              dynamic_cast<const ConcreteTensor<Tdefs::T> *>(ct))                                                      \
        << #T;                                                                                                         \
    taken += kxn::tensor_cast<const ConcreteTensor<Tdefs::T>>(ct) != nullptr ? 1u : 0u;
        KXN_TENSOR_TYPES(CAST_CASE)
#undef CAST_CASE
        EXPECT_EQ(taken, 1u);
        EXPECT_EQ(kxn::tensor_cast<const Tensor>(ct), ct);
    }
    const Tensor *none = nullptr;
    EXPECT_EQ(kxn::tensor_cast<const ConcreteTensor<Tdefs::PlainFloat>>(none), nullptr);
    // A class with derived classes goes through dynamic_cast.
    Graph g;
    // LayoutTensor is a base of the concrete class, so comparing the exact type would wrongly
    // refuse this object. The flat 8-bit layout has to be accepted and the 32-bit one refused.
    ConcreteTensor<Tdefs::QuantUint8> u8(nullptr, lt::output_def({1, 1, 1, 4}, DType::QUInt8), g);
    const Tensor *base = &u8;
    EXPECT_EQ(kxn::tensor_cast<const LayoutTensor<Ldefs::Flat_8>>(base), &u8);
    EXPECT_EQ(kxn::tensor_cast<const LayoutTensor<Ldefs::Flat_32>>(base), nullptr);
}

TEST(ConcreteTensor, InterfaceValuesAndOrdering) {
    Graph g;
    // The description asks for offset 9 and scale 3.0, but Int32 has nowhere to keep them, so the
    // answers are 0 and 1.0.
    ConcreteTensor<Tdefs::Int32> i32(nullptr, lt::output_def({1, 1, 1, 1}, DType::Int32, 9, 3.0f), g);
    const DTypeScaleOffset a = i32.get_dtype_intfc();
    EXPECT_EQ(a.dtype, DType::Int32);
    EXPECT_EQ(a.scale, 1.0f);
    EXPECT_EQ(a.offset, 0);
    EXPECT_EQ(i32.interface_scale(), 1.0f);
    EXPECT_EQ(i32.interface_offset(), 0);

    using Q16 = ConcreteTensor<Tdefs::QuantInt16>;
    Q16 q(nullptr, lt::output_def({1, 1, 1, 1}, DType::QInt16, -3, 0.5f), g);
    const DTypeScaleOffset b = q.get_dtype_intfc();
    EXPECT_EQ(b.dtype, DType::QInt16);
    EXPECT_EQ(b.scale, 0.5f);
    EXPECT_EQ(b.offset, -3);
    EXPECT_EQ(q.interface_scale_recip(), 2.0f);
    // The layout's own accessors reach the same values through the interface method entry.
    EXPECT_EQ(q.layout_base()->interface_scale(), 0.5f);
    EXPECT_EQ(q.layout_base()->interface_offset(), -3);

    // Offsets first, then scales, before any data is looked at (none is attached here).
    auto quant = [&](std::int32_t offset, float scale) {
        // The tensor is returned without being copied or moved, since C++17 builds it directly in
        // the variable that receives it.
        return ConcreteTensor<Tdefs::QuantUint8>(nullptr, lt::output_def({1, 1, 1, 4}, DType::QUInt8, offset, scale),
                                                 g);
    };
    auto q3 = quant(3, 1.0f), q5 = quant(5, 1.0f), qn = quant(3, NAN), q3b = quant(3, 2.0f);
    EXPECT_EQ(q3.compare_sametype(&q5), -1);
    EXPECT_EQ(q5.compare_sametype(&q3), 1);
    // With a NaN scale the result is 1 in both directions. The two tensors are therefore unequal,
    // but neither counts as the smaller one.
    EXPECT_EQ(qn.compare_sametype(&q3), 1);
    EXPECT_EQ(q3.compare_sametype(&qn), 1);
    EXPECT_EQ(q3.compare_sametype(&q3b), -1);
    EXPECT_EQ(q3.compare_sametype(&q3), 0);
}

TEST(ConcreteTensor, ContentHash) {
    Graph g;
    ConcreteTensor<Tdefs::QuantUint8> q(nullptr, lt::output_def({1, 2, 3, 4}, DType::QUInt8, 7, 0.25f), g);
    // The shift drops the sign bit of the scale. For 0.25f it gives 0x7D000000; combined with 7 *
    // 0x10661 = 0x72CA7 the interface part is 0x7D072CA7.
    const std::uint32_t ifc = (7u * 0x10661u) ^ (std::bit_cast<std::uint32_t>(0.25f) << 1);
    EXPECT_EQ(q.find_content_hash(), ((1u * 0x107301u) ^ 1u ^ ifc) * 0x223131u);
    // Shape and contents do not enter it.
    ConcreteTensor<Tdefs::QuantUint8_TCM> q2(nullptr, lt::output_def({9, 9, 9, 9}, DType::QUInt8, 7, 0.25f), g);
    // The second tensor has other dims and lives in TCM, so the memory class does not enter the
    // hash either.
    EXPECT_EQ(q2.find_content_hash(), q.find_content_hash());
    ConcreteTensor<Tdefs::Int64> l(nullptr, lt::output_def({1, 1, 1, 1}, DType::Int64), g);
    // This is the same form with 9 in place of 1 and no interface part: 9 * 0x107301 ends in the
    // byte 09, and XOR with 9 leaves 9 * 0x107300.
    EXPECT_EQ(l.find_content_hash(), (9u * 0x107300u) * 0x223131u);
}

// Counts its destructions, to see what clone_util does with the tensor its output held.
struct Doomed : FakeTensor {
    // The counter is held by reference and has to outlive the object, which is destroyed inside
    // clone_util.
    explicit Doomed(int &n) : count(n) {}
    ~Doomed() override { ++count; }
    void set_valid_dims(const unsigned *) override {}
    DynamicStatus get_dynamic_state() const override { return DynamicStatus::Full; }
    int &count;
};

TEST(ConcreteTensor, CloneUtilFieldsAndReplacement) {
    Graph g;
    using T = ConcreteTensor<Tdefs::PlainFloat_TCM>;
    T t(nullptr, lt::output_def({1, 2, 3, 4}, DType::Float32), g);
    float data[24] = {};
    t.set_raw_data_despite_danger(data);

    Tensor::tensor_blockinfo own{};
    // Without an output pointer nothing is cloned, and the block information describes the tensor
    // itself. The fields are addresses inside t, so a caller could change its storage, shape and
    // interface through them.
    EXPECT_EQ(t.clone_util(nullptr, nullptr, &own), 0);
    EXPECT_EQ(own.blocks, static_cast<void *const *>(static_cast<void *>(&t.storage)));
    EXPECT_EQ(own.shape_field, static_cast<void *>(&t.shape_ptr));
    EXPECT_EQ(own.interface_field, static_cast<void *>(&t.intfc_ptr));
    EXPECT_EQ(own.n_blocks, 1u);
    // 1 * 2 * 3 * 4 floats of 4 bytes make 96.
    EXPECT_EQ(own.block_bytes, 96u);
    EXPECT_EQ(own.mem_class, 1u);

    int destroyed = 0;
    std::unique_ptr<Tensor> out(new Doomed(destroyed));
    Tensor::tensor_blockinfo info{};
    EXPECT_EQ(t.clone_util(nullptr, &out, &info), 0);
    // The tensor that out held before is destroyed exactly once, and out then owns the clone.
    EXPECT_EQ(destroyed, 1);
    auto &copy = dynamic_cast<T &>(*out);
    EXPECT_EQ(copy.raw_data(), data);
    // With an output given, the field addresses belong to the copy and not to the source, so
    // changes made through them leave t alone.
    EXPECT_EQ(info.shape_field, static_cast<void *>(&copy.shape_ptr));
    EXPECT_EQ(copy.reserved_word, 0u);
}

TEST(ConcreteTensor, AddressingIgnoresTheRankArgument) {
    Graph g;
    ConcreteTensor<Tdefs::QuantUint8_5D> t(nullptr, lt::output_def({2, 2, 2, 2, 2}, DType::QUInt8), g);
    char data[32];
    t.set_raw_data_despite_danger(data);
    const long c[5] = {1, 0, 1, 0, 1};
    kxn::InterfaceRef ir{};
    // The tensor has five dims of 2, so the strides are 16, 8, 4, 2 and 1, and {1, 0, 1, 0, 1}
    // lies at 16 + 4 + 1 = 21. All five coordinates are read although the rank argument says 4,
    // and 1 below, so the array must hold five.
    EXPECT_EQ(t.element_addr(4, c, &ir), data + 16 + 4 + 1);
    EXPECT_EQ(ir.obj, t.intfc_ptr);
    EXPECT_EQ(reinterpret_cast<char *>(t.element_ptr(1, c)), data + 21);
}

TEST(ConcreteTensor, InterleavedCroutonsShareOneCode) {
    Graph g;
    ConcreteTensor<Tdefs::QUint8Crouton4x1> a(nullptr, lt::output_def({1, 8, 8, 32}, DType::QUInt8), g);
    ConcreteTensor<Tdefs::QUint8Crouton2x2> b(nullptr, lt::output_def({1, 8, 8, 32}, DType::QUInt8), g);
    EXPECT_STREQ(a.true_name(), "c#B");
    EXPECT_STREQ(b.true_name(), "c#B");
    // The classes stay distinct behind the shared code, so code that must tell the two layouts
    // apart has to use the type and not true_name.
    EXPECT_NE(typeid(a), typeid(b));
    EXPECT_STREQ(code_to_type_name<ConcreteTensor<Tdefs::QUint8Crouton2x2>>(),
                 "CODE_TO_TENSORTYPE:c#B ConcreteTensor<Tdefs::QUint8Crouton2x2>");
    EXPECT_STREQ(code_to_type_name<ConcreteTensor<Tdefs::SWeights>>(),
                 "CODE_TO_TENSORTYPE:xwb ConcreteTensor<Tdefs::SWeights>");
    // The static member gives the same kind of text as the free function: a fixed prefix, the code
    // and the class name.
    EXPECT_STREQ(ConcreteTensor<Tdefs::QuantUint8>::code_to_type_name(),
                 "CODE_TO_TENSORTYPE:fB ConcreteTensor<Tdefs::QuantUint8>");
}

} // namespace
