// The auxiliary records that the reader reads itself: class indexes and temporary-array sizes.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "deser/deser_test_util.h"
#include "kxn/aux_records.h"
#include "kxn/deserz.h"
#include "support/graph_writer.h"

namespace {

using deser_test::LogCapture;

void *ctor_x(void *place, kxn::Deserz &) {
    return place;
}
void factory_mark() {}

// Operation keys and tensor codes known to the registries; the registries keep views, so the texts
// live as long as the process.
const std::vector<std::string> &op_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (int i = 0; i < 80; ++i)
            k.push_back("aux_op_" + std::to_string(i) + "@q8.q8_with_a_longer_signature");
        for (const std::string &key : k)
            kxn::deserialize_op_register(nullptr, key, kxn::op_deserializer_fn{nullptr, ctor_x, 0x32}, false, "");
        return k;
    }();
    return keys;
}

const std::vector<std::string> &tensor_codes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> c{"aT1", "aT2", "aT3", "aT4"};
        for (const std::string &code : c)
            kxn::deserialize_tensor_register(typeid(int), code.c_str(),
                                             reinterpret_cast<kxn::TensorFactoryFn>(&factory_mark));
        return c;
    }();
    return codes;
}

std::string what_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "<no exception>";
}

// A stream of auxiliary records followed by a marker word; the reader is positioned at the first
// payload, as the graph's dispatcher leaves it.
struct AuxRig {
    fx::graph::WordStream s;
    std::unique_ptr<fx::graph::ExactBuffer> buf;
    std::unique_ptr<deser_test::RecordingReader> r;

    void open(std::size_t cut = 0) {
        buf = std::make_unique<fx::graph::ExactBuffer>(s, s.size_bytes() - cut);
        r = std::make_unique<deser_test::RecordingReader>(buf->data(), buf->length(), nullptr);
    }
    // Reads a record header and length; returns n.
    unsigned enter_record(std::uint32_t tag) {
        const std::uint32_t h = r->next_word();
        EXPECT_TRUE(kxn::aux_header_valid(h));
        EXPECT_EQ(kxn::aux_header_tag(h), tag);
        return r->next_word();
    }
};

TEST(AuxFraming, HeaderRules) {
    struct Case {
        std::uint32_t word;
        bool valid;
    } cases[] = {
        {0x6F4390BC, true},  // "Co"
        {0x74438BBC, true},  // "Ct"
        {0x534BACB4, true},  // "KS"
        {0x414BBEB4, true},  // "KA"
        {0xF44E0BB1, true},  // temporary-array sizes: bit 7 of the second character is part of the tag
        {0x6F4390BD, false}, // low half not the complement
        {kxn::aux_header_word(0x2043), false}, // second character a space
        {kxn::aux_header_word(0x7F43), false}, // second character DEL
        {kxn::aux_header_word(0x4320), false}, // first character a space
        {kxn::aux_header_word(0x43A0), false}, // first character with bit 7
        {kxn::kAuxSectionEnd, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxn::aux_header_valid(c.word), c.valid) << std::hex << c.word;
    EXPECT_EQ(kxn::aux_header_word(kxn::kAuxTagNt), 0xF44E0BB1u);
    EXPECT_EQ(fx::graph::aux_header(fx::graph::kTagCo), 0x6F4390BCu);
}

TEST(ClassIndex, EmptyRecordSetsTheFlagOnly) {
    AuxRig rig;
    fx::graph::aux_class_index(rig.s, false, {}).word(fx::graph::kAuxEnd);
    rig.open();
    const unsigned n = rig.enter_record(kxn::kAuxTagCo);
    EXPECT_EQ(n, 2u);
    rig.r->auxdata_class_index(n, false);
    EXPECT_TRUE(rig.r->class_index_present);
    EXPECT_TRUE(rig.r->op_types.empty());
    EXPECT_EQ(rig.r->pending_error, nullptr);
    EXPECT_EQ(rig.r->next_word(), fx::graph::kAuxEnd);
}

TEST(ClassIndex, NamesAcrossTheBufferBoundaryAreReadWhole) {
    const std::vector<std::string> &keys = op_keys();
    const std::vector<std::string> &codes = tensor_codes();
    AuxRig rig;
    fx::graph::aux_class_index(rig.s, false, {keys, {}, {}, {}});
    fx::graph::aux_class_index(rig.s, true, {codes, {}, {}, {}});
    rig.s.word(fx::graph::kAuxEnd);
    ASSERT_GT(rig.s.size_words(), 256u + 2);
    rig.open();
    rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCo), false);
    rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCt), true);
    EXPECT_EQ(rig.r->pending_error, nullptr);
    ASSERT_EQ(rig.r->op_types.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(rig.r->op_types[i], &rig.r->op_registry->at(keys[i])) << i;
    ASSERT_EQ(rig.r->tensor_types.size(), codes.size());
    EXPECT_EQ(rig.r->tensor_types[3], kxn::tensor_deser_registry().at("aT4"));
    EXPECT_EQ(rig.r->next_word(), fx::graph::kAuxEnd);
}

TEST(ClassIndex, BadRecordsAreSkippedWithThePendingMessage) {
    const std::vector<std::string> &codes = tensor_codes();
    const std::vector<std::string> two{codes[0], codes[1]};
    const std::string long_name(1100, 'z'); // longer than the whole name window
    struct Case {
        const char *name;
        fx::graph::ClassIndexSpec spec;
    } cases[] = {
        {"K not below n", {{}, 5, 0, 0}},
        {"too few words for K names", {two, {}, {}, 0}},
        {"name area too small for K", {two, {}, 0, {}}},
        {"name area beyond the record", {two, {}, 30, {}}},
        {"area ends before K names", {two, 3, {}, {}}},
        {"name longer than the window", {{long_name}, {}, {}, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuxRig rig;
        fx::graph::aux_class_index(rig.s, true, c.spec).word(fx::graph::kAuxEnd);
        rig.open();
        rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCt), true);
        EXPECT_STREQ(rig.r->pending_error, "bad Ct Aux Data");
        EXPECT_TRUE(rig.r->class_index_present);
        EXPECT_EQ(rig.r->next_word(), fx::graph::kAuxEnd); // the whole record was consumed
    }

    // A second "Co" record finds the table filled; the first pending message stays.
    AuxRig rig;
    fx::graph::aux_class_index(rig.s, false, {{op_keys()[0]}, {}, {}, {}});
    fx::graph::aux_class_index(rig.s, false, {{op_keys()[1]}, {}, {}, {}});
    fx::graph::aux_class_index(rig.s, true, {{codes[0]}, 9, {}, {}});
    rig.s.word(fx::graph::kAuxEnd);
    rig.open();
    rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCo), false);
    EXPECT_EQ(rig.r->pending_error, nullptr);
    rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCo), false);
    EXPECT_STREQ(rig.r->pending_error, "bad Co Aux Data");
    EXPECT_EQ(rig.r->op_types.size(), 1u);
    rig.r->auxdata_class_index(rig.enter_record(kxn::kAuxTagCt), true);
    EXPECT_STREQ(rig.r->pending_error, "bad Co Aux Data");
    EXPECT_EQ(rig.r->next_word(), fx::graph::kAuxEnd);
}

TEST(ClassIndex, FatalFailures) {
    struct Case {
        const char *name;
        bool tensor;
        std::vector<std::uint32_t> payload;
        std::optional<unsigned> n; // the record's length word; unset: the payload's length
        std::string what;
        std::string line;
    } cases[] = {
        {"one word",
         false,
         {0},
         1,
         "Aux Data must be at least 2 words long",
         "deserializer:751::ERROR:bad Co Aux Data: Aux Data must be at least 2 words long\n"},
        {"no words",
         true,
         {},
         0,
         "Aux Data must be at least 2 words long",
         "deserializer:751::ERROR:bad Ct Aux Data: Aux Data must be at least 2 words long\n"},
        {"unknown op",
         false,
         fx::graph::class_index_payload({{"no_such_op@x"}, {}, {}, {}}),
         {},
         "op class name not found",
         "deserializer:821::ERROR:Co deserialization failed: op [no_such_op@x] not found\n"},
        {"unknown tensor code",
         true,
         fx::graph::class_index_payload({{"zQ9"}, {}, {}, {}}),
         {},
         "tensor class name not found",
         "deserializer:830::ERROR:Ct deserialization failed: tensor [zQ9] not found\n"},
        {"record past the stream end", false, {0, 0}, 3, "deserialize underflow", deser_test::kUnderflowLine},
        {"length far beyond the stream",
         true,
         {0, 0},
         0xFFFFFFF0u,
         "deserialize underflow",
         deser_test::kUnderflowLine},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuxRig rig;
        rig.s.words(c.payload);
        rig.open();
        LogCapture log;
        EXPECT_EQ(what_of([&] {
                      rig.r->auxdata_class_index(c.n.value_or(static_cast<unsigned>(c.payload.size())), c.tensor);
                  }),
                  c.what);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST(TempArraySizes, ReservesResizesAndConsumesTheRecord) {
    struct Case {
        const char *name;
        std::vector<std::uint32_t> payload;
        std::size_t tensors, shared, links;
    } cases[] = {
        {"three words", {100, 20, 0}, 100, 20, 0},
        {"link table", {0, 0, 33}, 0, 0, 33},
        {"twelve words", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1, 2, 3},
        {"empty", {}, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AuxRig rig;
        // The rest of the graph: room for the records that the sizes announce.
        fx::graph::aux_temparr_sizes(rig.s, c.payload).word(fx::graph::kAuxEnd).fill(200);
        rig.open();
        rig.r->auxdata_temparr_sizes(rig.enter_record(kxn::kAuxTagNt));
        EXPECT_GE(rig.r->tensors.capacity(), c.tensors);
        EXPECT_TRUE(rig.r->tensors.empty());
        EXPECT_GE(rig.r->shared_objects.capacity(), c.shared);
        EXPECT_TRUE(rig.r->shared_objects.empty());
        EXPECT_EQ(rig.r->blocktable_links.size(), c.links);
        EXPECT_EQ(rig.r->next_word(), fx::graph::kAuxEnd);
    }

    // Sizes no stream of this length could fill are cut to what it could hold.
    AuxRig rig;
    fx::graph::aux_temparr_sizes(rig.s, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}).word(fx::graph::kAuxEnd);
    rig.open();
    rig.r->auxdata_temparr_sizes(rig.enter_record(kxn::kAuxTagNt));
    EXPECT_LE(rig.r->tensors.capacity(), 64u);
    EXPECT_LE(rig.r->blocktable_links.size(), rig.s.size_words());

    // A record longer than the stream fails as a read past the end.
    AuxRig cut;
    fx::graph::aux_temparr_sizes(cut.s, std::vector<std::uint32_t>(12, 1));
    cut.open(8);
    LogCapture log;
    EXPECT_THROW(cut.r->auxdata_temparr_sizes(cut.enter_record(kxn::kAuxTagNt)), std::length_error);
}

} // namespace
