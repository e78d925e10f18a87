// The tensor type information map: its 44 entries, the per-type makers with their checks, the generic
// makers' first-match table, and the rank-4 dims helper.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kxn/shape_tensor.h"
#include "kxn/tensor_info.h"
#include "layout_test_util.h"

namespace {

std::string lookup_failure(int count) {
    char line[128];
    std::snprintf(line, sizeof line, "tensor:3870::ERROR:Lookup in %d tensor types failed (%p: <<op nullptr>>)\n",
                  count, static_cast<const void *>(nullptr));
    return line;
}

// A name that is not in the table throws, so a misspelt entry in kEntries ends the test with an
// exception and is not checked against some other type.
const kxn::TensorTypeDesc &type(const std::string &name) {
    for (const auto &t : kxn::tensor_type_table())
        if (name == t.name) return t;
    throw std::invalid_argument(name);
}

struct Entry {
    const char *type; // null: a generic entry
    int count;        // in the failure message
    bool deserializable;
};
// Ids 0 to 43.
const Entry kEntries[] = {
    {nullptr, 28, false},
    {nullptr, 28, false},
    {"PlainFloat", 1, false},
    {"PlainFloat_TCM", 0, false},
    {"PlainFloat16", 1, false},
    {"PlainFloat16_TCM", 1, false},
    {nullptr, 28, false},
    {nullptr, 28, false},
    {"Int32", 1, false},
    {"Int32_TCM", 0, false},
    {"Int32Crouton", 1, false},
    {"Int32Crouton_TCM", 0, false},
    {"QuantUint8", 1, false},
    {"QuantUint8_TCM", 0, false},
    {"QuantInt8", 1, false},
    {"QuantInt8_TCM", 0, false},
    {"QuantUint16", 1, false},
    {"QuantUint16_TCM", 0, false},
    {"QuantInt16", 1, false},
    {"QuantInt16_TCM", 0, false},
    {"QuantInt32", 1, false},
    {"QuantInt32_TCM", 0, false},
    {"QUint8Crouton", 1, false},
    {"QUint8Crouton_TCM", 0, false},
    {"QInt8Crouton", 1, false},
    {"QInt8Crouton_TCM", 0, false},
    {"QUint8Crouton4x1", 1, true},
    {"QUint8Crouton4x1_TCM", 0, true},
    {"QUint8Crouton2x2", 1, true},
    {"QUint8Crouton2x2_TCM", 0, false},
    {"QUint8WideCrouton", 0, false},
    {"QUint8WideCrouton_TCM", 0, false},
    {"QUint8WideCrouton2x2", 0, true},
    {"QUint8WideCrouton2x2_TCM", 0, false},
    {"QUint16Crouton", 1, false},
    {"QUint16Crouton_TCM", 0, false},
    {"QInt32Crouton", 1, false},
    {"QInt32Crouton_TCM", 0, false},
    {"QInt32WideCrouton", 0, false},
    {"QInt32WideCrouton_TCM", 0, false},
    {"TensorShape<4u>", 0, true},
    {"F16Crouton", 0, false},
    {"F16Crouton_TCM", 0, false},
    {"Predicate", 0, true},
};

// Gives a definition that the maker of d accepts. The refusal checks start from it and spoil a
// single field.
OutputDef fitting(const kxn::TensorTypeDesc &d) {
    OutputDef def = lt::output_def({1, 8, 32, 32}, d.dtype, 1, 0.5f);
    // The maker of a singular type throws on larger dims, so {1, 8, 32, 32} becomes {1, 1, 1, 1}.
    if (d.family == Ldefs::Family::Singular) def.dims[1] = def.dims[2] = def.dims[3] = 1;
    return def;
}

TEST(TensorInfoMap, FortyFourEntriesWithTheirChecks) {
    const kxn::TensorInfoMap &m = kxn::get_tensor_info_map();
    // Size 44 here and one hit for each id in the loop together prove that the keys are exactly 0
    // to 43.
    ASSERT_EQ(m.size(), 44u);
    // kEntries is indexed by id below, so a missing row must stop the test before the loop reads
    // past the array.
    ASSERT_EQ(std::size(kEntries), 44u);
    Graph g;
    for (unsigned id = 0; id < 44; ++id) {
        const Entry &e = kEntries[id];
        SCOPED_TRACE(id);
        ASSERT_EQ(m.count(static_cast<std::uint8_t>(id)), 1u);
        const kxn::TensorInfo &info = m.at(static_cast<std::uint8_t>(id));
        EXPECT_EQ(info.deserializable, e.deserializable);
        EXPECT_EQ(info.deserialize != nullptr, e.deserializable);
        if (e.type == nullptr) {
            EXPECT_EQ(*info.type, typeid(Tensor));
            continue;
        }
        // The shape entry is compared with the C++ type and the registry's s4 function directly,
        // not through type(). Its maker takes DType::UNKNOWN and refuses the same dims with
        // QUInt8.
        if (std::string(e.type) == "TensorShape<4u>") {
            EXPECT_EQ(*info.type, typeid(TensorShape<4>));
            EXPECT_EQ(info.deserialize, kxn::tensor_deser_registry().at("s4"));
            const OutputDef shape_def = lt::output_def({2, 3, 4, 5}, DType::UNKNOWN);
            auto s = info.make(nullptr, shape_def, g);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->dim(3), 5u);
            tt::LogCapture log;
            EXPECT_EQ(info.make(nullptr, lt::output_def({2, 3, 4, 5}, DType::QUInt8), g), nullptr);
            EXPECT_TRUE(log.contains(lookup_failure(0)));
            continue;
        }
        const kxn::TensorTypeDesc &d = type(e.type);
        EXPECT_EQ(*info.type, *d.type);
        if (e.deserializable) {
            EXPECT_EQ(info.deserialize, d.deserialize);
        }
        auto t = info.make(nullptr, fitting(d), g);
        ASSERT_NE(t, nullptr);
        // typeid on a reference to a polymorphic object reports the object's own class, so this
        // checks the concrete tensor type and not just Tensor.
        const Tensor &made = *t;
        EXPECT_EQ(typeid(made), *d.type);
        // Another rank, or another element type, is refused with the entry's count.
        OutputDef wrong_rank = fitting(d);
        // The element type still fits, so this refusal can come from the rank alone.
        wrong_rank.rank = 5;
        OutputDef wrong_type = fitting(d);
        // The replacement must differ from the entry's own type: Int32 entries get Float32, all
        // others get Int32.
        wrong_type.dtype = d.dtype == DType::Int32 ? DType::Float32 : DType::Int32;
        for (const OutputDef &bad : {wrong_rank, wrong_type}) {
            // A new capture for each definition keeps the message of the first refusal from
            // satisfying the check of the second.
            tt::LogCapture log;
            EXPECT_EQ(info.make(nullptr, bad, g), nullptr);
            EXPECT_TRUE(log.contains(lookup_failure(e.count))) << log.all();
        }
    }
}

TEST(TensorInfoMap, GenericMakersTakeTheFirstMatchingRow) {
    struct Case {
        unsigned rank;
        DType dtype;
        const char *code; // null: no row
    };
    // Rank and element type select the row together: Int32 gives fi at rank 4 and f6i at rank 6,
    // while Float32 at rank 6 has no row.
    const Case cases[] = {
        {4, DType::QUInt8, "fB"},     {4, DType::Float16, "fe"},    {5, DType::Float16, "f5e"},
        {4, DType::Int32, "fi"},      {6, DType::Int32, "f6i"},     {4, DType::Int64, "fl"},
        {5, DType::QInt16, "f5h"},    {4, DType::QInt32, "fs"},     {5, DType::QUInt16, "f5H"},
        {6, DType::Float32, nullptr}, {4, DType::UNKNOWN, nullptr},
    };
    Graph g;
    const kxn::TensorInfo &generic = kxn::get_tensor_info_map().at(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rank) + "/" + std::to_string(static_cast<int>(c.dtype)));
        OutputDef def{};
        def.rank = c.rank;
        def.dtype = c.dtype;
        for (unsigned i = 0; i < c.rank; ++i)
            def.dims[i] = 2;
        def.scale = 1.0f;
        tt::LogCapture log;
        auto t = generic.make(nullptr, def, g);
        if (c.code == nullptr) {
            EXPECT_EQ(t, nullptr);
            EXPECT_TRUE(log.contains(lookup_failure(28)));
        } else {
            ASSERT_NE(t, nullptr);
            EXPECT_STREQ(t->true_name(), c.code);
        }
    }
}

TEST(TensorInfoMap, PredicateMakerPassesTheSingularCheckOn) {
    Graph g;
    const kxn::TensorInfo &p = kxn::get_tensor_info_map().at(43);
    // A wrong rank or element type makes a maker return null, but a definition that passes the
    // lookup and has more than one element, here {1, 1, 2, 1}, raises an exception that the maker
    // lets through.
    EXPECT_THROW(p.make(nullptr, lt::output_def({1, 1, 2, 1}, DType::QUInt16), g), std::runtime_error);
}

TEST(DimsRank4, CurrentDimsOfRankFourOnly) {
    Graph g;
    ConcreteTensor<Tdefs::QUint8Crouton> c(nullptr, lt::output_def({1, 5, 9, 33}, DType::QUInt8), g);
    // Shrinks the tensor below the {1, 5, 9, 33} it was built with, so the check can tell the
    // current dims from the original ones.
    const unsigned smaller[4] = {1, 3, 9, 20};
    c.set_valid_dims(smaller);
    EXPECT_EQ(get_dims_rank4(c), (std::array<unsigned, 4>{1, 3, 9, 20}));
    ConcreteTensor<Tdefs::Int32_5D> five(nullptr, lt::output_def({1, 1, 1, 1, 1}, DType::Int32), g);
    // EXPECT_THROW would not check the message. ADD_FAILURE covers the case where the call returns
    // normally.
    try {
        get_dims_rank4(five);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "rank not 4");
    }
}

} // namespace
