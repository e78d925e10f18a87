// Operator records of a stream that carries a "Co" class index: the types are named once in the auxiliary
// record, every operator word then refers to its type by index only. The records are dispatched as the
// run-list reader does (operator word, then the type's constructor in the graph's arena), on one reader
// over one stream that also carries the pool table the constant's storage lives in.

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "kxn/aux_records.h"
#include "kxn/block_zap.h"
#include "kxn/deser_registry.h"
#include "kxn/op.h"
#include "kxn/shape_tensor.h"
#include "support/layout_writer.h"
#include "support/log_capture.h"
#include "support/op_writer.h"
#include "tensor/tensor_test_util.h"

namespace {

using fx::op::CheckpointMode;

const std::vector<std::string> kCoNames = {"Const", "Shape", "@DummyOp2", "@BlockZap"};

constexpr unsigned kConstPool = 3;
constexpr std::uint32_t kConstBytes = 64;
constexpr std::uint32_t kSentinel = 0xFEEDFACE;

std::vector<std::uint8_t> const_bytes() {
    std::vector<std::uint8_t> b(kConstBytes);
    for (std::uint32_t i = 0; i < kConstBytes; ++i)
        b[i] = static_cast<std::uint8_t>(0x30 + 3 * i);
    return b;
}

// A flat 8-bit tensor of n bytes at `offset` of `pool`.
fx::op::TensorSpec flat_u8(std::uint32_t n, std::uint32_t pool, std::uint32_t offset) {
    return fx::op::flat_u8_tensor(n, fx::tensor::bp_compact(pool, offset));
}

// The zapper's list: fill value, a row command on the block at offset 0 (first two rows), end.
const std::vector<std::uint32_t> kZapList = {0xABABABAB, 0x00800000u | 2u << 16 | 1u, 0, 0};

struct OpCase {
    std::uint32_t type_index; // into the "Co" table
    std::uint32_t list;       // bits 2-3 of the nibble; bits 0-1 are the header mode
    fx::op::OpHeaderSpec header;
    std::pair<std::uint32_t, std::uint32_t> checkpoints; // (wait, signal) as the reader takes them
};
const OpCase kCases[] = {
    {0, 0, {0x0000000A00000101ull, CheckpointMode::none, 0, 0}, {0, 1}},
    {1, 1, {0x0000000B00000102ull, CheckpointMode::wait, 7, 0}, {7, 1}},
    {2, 3, {0x0000000C00000103ull, CheckpointMode::both, 4, 9}, {4, 9}},
    {3, 2, {0x0000000D00000104ull, CheckpointMode::signal, 0, 12}, {0, 12}},
};

// The operator's own record after its header.
void op_body(fx::graph::WordStream &s, fx::op::StreamState &st, std::uint32_t type_index) {
    switch (type_index) {
    case 0:
        fx::op::tensor_record(s, st, flat_u8(kConstBytes, kConstPool, 0));
        break;
    case 1:
        fx::op::tensor_record(s, st, fx::op::shape_tensor({1, 8, 8, 32}));
        break;
    case 2:
        fx::op::tensor_record(s, st, fx::op::shape_tensor({3, 5}));
        fx::op::tensor_record(s, st, fx::op::shape_tensor({6, 7}));
        break;
    case 3:
        s.word(static_cast<std::uint32_t>(4 * kZapList.size())).words(kZapList);
        break;
    }
}

// Pool table, an auxiliary section holding the "Co" record, then the operator records; the word offsets
// at which each record starts and where the last one ends.
struct Composed {
    fx::graph::WordStream s;
    std::size_t pools_end = 0;
    std::vector<std::size_t> record_start;
    std::size_t records_end = 0;
};

Composed compose(const std::vector<OpCase> &ops) {
    Composed c;
    fx::tensor::PoolTableSpec pools;
    pools.pools = {{4096, 256, fx::tensor::kClassTcm, {}},
                   {1u << 16, 256, fx::tensor::kClassMain, {}},
                   {kConstBytes, 256, fx::tensor::kClassConst, const_bytes()}};
    fx::tensor::pool_table(c.s, pools);
    c.pools_end = c.s.size_words();

    fx::graph::aux_class_index(c.s, false, {kCoNames, {}, {}, {}});
    c.s.word(fx::graph::kAuxEnd);

    fx::op::StreamState st;
    st.class_index = true;
    st.op_keys = kCoNames; // introduced by the "Co" record: the operator words carry indexes only
    for (const OpCase &op : ops) {
        c.record_start.push_back(c.s.size_words());
        c.s.word((op.list << 2 | static_cast<std::uint32_t>(op.header.mode)) << 28 | op.type_index);
        fx::op::op_header(c.s, op.header);
        op_body(c.s, st, op.type_index);
    }
    c.records_end = c.s.size_words();
    c.s.word(kSentinel);
    return c;
}

// A graph with its runtime allocator and one reader over the whole stream.
struct Restore {
    explicit Restore(const fx::graph::WordStream &s) {
        if (fx.restore(s) != 0) throw std::runtime_error("pool table did not restore");
    }
    kxn::Deserializer &reader() { return *fx.d; }
    std::size_t words_read() const { return fx.consumed_words(); }

    // The auxiliary section, dispatched by tag; only "Co" is expected here.
    void read_aux_section() {
        kxn::Deserializer &r = reader();
        for (std::uint32_t w = r.next_word(); w != kxn::kAuxSectionEnd; w = r.next_word()) {
            ASSERT_TRUE(kxn::aux_header_valid(w)) << std::hex << w;
            ASSERT_EQ(kxn::aux_header_tag(w), kxn::kAuxTagCo);
            r.auxdata_class_index(r.next_word(), false);
        }
    }

    // One operator record as the run-list reader takes it: the operator word gives the header mode and the
    // type; an index past the table goes to the reader's slow path, which introduces or refuses it.
    Op *next_op() {
        kxn::Deserializer &r = reader();
        const std::uint32_t w = r.next_word();
        r.op_flags = w >> 28;
        const std::uint32_t idx = w & 0x0FFFFFFFu;
        if (idx >= r.op_types.size()) kxn::deserialize_op_idx_slow(r, idx);
        const kxn::OpRegistryEntry &e = *r.op_types.at(idx);
        return static_cast<Op *>(fx.graph.own_crate.emplace_explicit(r, e.fn.ctor, e.fn.dtor, e.fn.size_align));
    }

    tt::AllocFixture fx;
};

TEST(OpRestoreCo, FourTypesByIndexWithTheirHeaderModes) {
    // Each header mode once across the four types.
    std::set<CheckpointMode> modes;
    for (const OpCase &c : kCases)
        modes.insert(c.header.mode);
    ASSERT_EQ(modes.size(), 4u);

    const Composed c = compose({std::begin(kCases), std::end(kCases)});
    Restore r(c.s);
    ASSERT_EQ(r.words_read(), c.pools_end);
    kxn::Deserializer &d = r.reader();
    r.read_aux_section();
    ASSERT_EQ(d.pending_error, nullptr);
    EXPECT_TRUE(d.class_index_present);
    ASSERT_EQ(d.op_types.size(), kCoNames.size());
    for (std::size_t i = 0; i < kCoNames.size(); ++i)
        EXPECT_EQ(d.op_types[i], &kxn::op_deser_registry().at(kCoNames[i])) << kCoNames[i];
    ASSERT_EQ(r.words_read(), c.record_start[0]);

    std::array<Op *, 4> ops{};
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const OpCase &k = kCases[i];
        SCOPED_TRACE(kCoNames[k.type_index]);
        ops[i] = r.next_op();
        ASSERT_NE(ops[i], nullptr);
        const std::size_t end = i + 1 < std::size(kCases) ? c.record_start[i + 1] : c.records_end;
        EXPECT_EQ(r.words_read(), end);                // exactly the record's words
        EXPECT_EQ(d.op_types.size(), kCoNames.size()); // no type read from the stream
        EXPECT_EQ(d.op_id_lo, static_cast<std::uint32_t>(k.header.id));
        EXPECT_EQ(d.op_id_hi, static_cast<std::uint32_t>(k.header.id >> 32));
        EXPECT_EQ(d.op_checkpoint_first, k.checkpoints.first);
        EXPECT_EQ(d.op_checkpoint_second, k.checkpoints.second);
        const std::uintptr_t addr = reinterpret_cast<std::uintptr_t>(ops[i]);
        EXPECT_EQ(addr % kxn::align_from_code(d.op_types[k.type_index]->fn.size_align), 0u);
        // Taken by the run-list reader after each record, so the next header writes them again.
        d.op_id_lo = d.op_id_hi = 0;
    }
    EXPECT_EQ(d.next_word(), kSentinel);
    EXPECT_EQ(d.pending_error, nullptr);

    // The constant's tensor points at its pool's data.
    auto *konst = dynamic_cast<kxn::ConstWrapperOp *>(ops[0]);
    ASSERT_NE(konst, nullptr);
    ASSERT_NE(konst->tensor, nullptr);
    EXPECT_TRUE(konst->tensor.get_deleter().delete_disabled());
    const auto *data = static_cast<const std::uint8_t *>(konst->tensor->raw_data());
    ASSERT_EQ(data, r.fx.pool(kConstPool).address);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + kConstBytes), const_bytes());
    EXPECT_TRUE(konst->is_const());

    auto *shape = dynamic_cast<kxn::ShapeWrapperOp *>(ops[1]);
    ASSERT_NE(shape, nullptr);
    const Tensor *st = shape->get_input_output(0, false);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(typeid(*st), typeid(TensorShape<4>));
    EXPECT_EQ(st->dim(0), 1u);
    EXPECT_EQ(st->dim(3), 32u);
    EXPECT_TRUE(shape->is_const());

    auto *dummy = dynamic_cast<kxn::DummyOp<2> *>(ops[2]);
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->num_inputs_outputs(), (std::pair<unsigned, unsigned>(0, 2)));
    ASSERT_NE(dummy->get_input_output(1, false), nullptr);
    EXPECT_EQ(dummy->get_input_output(0, false)->dim(1), 5u);
    EXPECT_EQ(dummy->get_input_output(1, false)->dim(0), 6u);

    auto *zap = dynamic_cast<kxn::BlockZapOp *>(ops[3]);
    ASSERT_NE(zap, nullptr);
    ASSERT_NE(zap->list, nullptr);
    EXPECT_EQ(zap->list[0], 4 * kZapList.size() + 4);
    EXPECT_EQ(std::vector<std::uint32_t>(zap->list + 1, zap->list + 1 + kZapList.size()), kZapList);
    EXPECT_EQ(zap->extent, 2048u);

    // Every named tensor entered the reader's table in record order: the constant's, the shape's, the two
    // placeholder outputs.
    ASSERT_EQ(d.tensors.size(), 4u);
    EXPECT_EQ(d.tensors[0], konst->tensor.get());
    EXPECT_EQ(d.tensors[1], st);
    EXPECT_EQ(d.tensors[2], dummy->get_input_output(0, false));
    EXPECT_EQ(d.tensors[3], dummy->get_input_output(1, false));
}

// An operator word whose index lies past the "Co" table: the reader's slow path refuses it, the table keeps
// its four entries and nothing is built in the arena.
TEST(OpRestoreCo, IndexPastTheTableIsRefused) {
    struct Case {
        const char *what;
        std::uint32_t word;
        std::string key; // written after the word when not empty
        bool logs_missing_key;
    } cases[] = {
        {"one past the next new index", 5, "", false},
        {"largest index", 0x0FFFFFFF, "", false},
        {"largest index with the list and mode bits", 0xF0000000u | 0x0FFFFFFF, "", false},
        // Equal to the table size: a new type would follow, and this one is not registered.
        {"new index naming an unknown key", 4, "NoSuchOpCo@q8", true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Composed c = compose({kCases[0]});
        // Replace the sentinel by the refused operator word and what follows it.
        c.s.data().pop_back();
        c.s.word(k.word);
        if (!k.key.empty()) c.s.str(k.key);
        fx::op::op_header(c.s, {1, CheckpointMode::none, 0, 0});
        Restore r(c.s);
        kxn::Deserializer &d = r.reader();
        r.read_aux_section();
        ASSERT_NE(r.next_op(), nullptr);
        d.op_id_lo = d.op_id_hi = 0;
        const std::size_t records = r.fx.graph.own_crate.record_count();
        const std::size_t before = r.words_read();

        support::LogCapture log;
        std::string error = "<no exception>";
        try {
            r.next_op();
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, "Op deserialization failed");
        EXPECT_EQ(d.op_types.size(), kCoNames.size());
        EXPECT_EQ(r.fx.graph.own_crate.record_count(), records);
        EXPECT_EQ(d.op_id_lo, 0u); // no header was read
        if (k.logs_missing_key) {
            EXPECT_TRUE(
                log.contains("deserializer:132::ERROR:Op deserialization failed: op [[" + k.key + "]] not found\n"));
        } else {
            EXPECT_EQ(r.words_read(), before + 1); // the operator word only: no key was read
        }
    }
}

} // namespace
