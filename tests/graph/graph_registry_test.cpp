// The graph registry: ids and placeholders, graphs by id and by handle, restores through it with the
// choice of this core's pickle in a barrel, the multi-core metadata it reads, and init-abort flags.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "host/crm.h"
#include "kxn/c_api.h"
#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/graph_directory.h"
#include "kxn/graph_registry.h"
#include "kxn/mc_metadata.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

// Gives the tests the one registry they share, which lives on from test to test. Ids are therefore
// worked out from what allocate_ids or get_graph_id answers, not written as fixed numbers. The
// fixture restores word streams through this registry into its own environment, and each test then
// looks at the graph, the status, the log and what the registry holds afterwards. Whatever a test
// leaves behind is deleted before the environment goes away.
GraphIdRegistry &reg() {
    return kxn::graph_id_registry();
}

// A pickle told apart from others by its number of inputs.
fx::graph::WordStream pickle_with_inputs(unsigned n) {
    // Input i is built with i + 1 as its last number, so pickles with different n differ in
    // content as well as in input count. A test can tell which pickle of a barrel was restored by
    // asking for input_count().
    fx::pickle::PickleSpec p;
    for (unsigned i = 0; i < n; ++i)
        p.inputs.push_back(fx::op::shape_tensor({1, 1, 1, i + 1}));
    return fx::pickle::pickle(p);
}

// Builds one 'M' item followed by one 'O' item per core, whose fields start at 0, 10, 20 and so
// on. The number of cores is taken from the 'O' items, so two cores give three items in all.
std::vector<std::uint32_t> metadata_of_cores(unsigned cores) {
    std::vector<fx::pickle::McItem> items = {fx::pickle::mc_item('M')};
    for (unsigned c = 0; c < cores; ++c)
        items.push_back(fx::pickle::mc_item('O', 10 * c));
    return fx::pickle::mc_metadata(items);
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's state is shared between tests too, so it is reset before the environment is
        // created and again after it is gone.
        host::crm_reset();
        env.reset(KestrelNNEnv::create(false, 0));
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        // Graphs go first, since they were restored in env, and the source buffers go last,
        // because members are destroyed only after TearDown.
        reg().delete_all();
        env.reset();
        host::crm_reset();
    }
    // Restores buffer through the registry under id.
    std::pair<KestrelNNGraph *, std::uint8_t> restore(const fx::graph::WordStream &s, unsigned long id = 0,
                                                      const std::vector<std::uint32_t> *metadata = nullptr) {
        // The bytes are kept until the test ends, so a graph never outlives its source. Holding
        // each buffer by pointer keeps its address fixed while the vector grows.
        buffers.push_back(std::make_unique<fx::graph::ExactBuffer>(s));
        return restore_bytes(buffers.back()->data(), buffers.back()->size(), id, metadata);
    }
    std::pair<KestrelNNGraph *, std::uint8_t> restore_bytes(const void *data, std::size_t size, unsigned long id,
                                                            const std::vector<std::uint32_t> *metadata = nullptr) {
        const void *meta = metadata != nullptr ? metadata->data() : nullptr;
        // Metadata is held in words but its size is passed in bytes. Without metadata both the
        // pointer and the size are zero.
        const std::size_t meta_size = metadata != nullptr ? metadata->size() * 4 : 0;
        // The answer is the graph and a status: a graph comes with status 0, a null pointer with
        // any other. Passing 0 as the id asks the registry to choose a new one.
        return reg().deserialize_graph(*env, id, data, size, nullptr, 0, kxn::far_vm_ptr_tmpl_t<unsigned long>{}, 0,
                                       kestrel_nn_wide_iovec_t{0, 0}, false, nullptr, nullptr, 0, meta, meta_size,
                                       kestrel_nn_wide_iovec_t{0, 0}, nullptr);
    }

    std::unique_ptr<KestrelNNEnv> env;
    std::vector<std::unique_ptr<fx::graph::ExactBuffer>> buffers;
};

TEST_F(Registry, IdsAreHandedOutInOrderAndReservationsKeepGraphs) {
    const std::uint32_t first = reg().allocate_ids(3);
    EXPECT_GE(first, 256u);
    // Ids are consecutive: the three before were first to first + 2, so this one is first + 3.
    EXPECT_EQ(reg().allocate_ids(1), first + 3);
    // Reserved ids hold no graph, and say so quietly.
    {
        support::LogCapture log(12);
        EXPECT_EQ(reg().find(first + 1), nullptr);
        EXPECT_TRUE(log.lines().empty());
        // This id was never reserved, so unlike the placeholder above it leaves a line in the log.
        // Both lookups answer null, and only the log tells them apart.
        EXPECT_EQ(reg().find(first + 100), nullptr);
        EXPECT_TRUE(log.contains("graph_registry:483:graph " + std::to_string(first + 100) + " not found\n"));
    }
    // A graph at the next id and the one after: a reservation of two skips past both instead of
    // replacing them.
    const std::uint32_t next = first + 4;
    // The graph sits at next + 1 and next itself is free. A run of two must be consecutive, so it
    // can't start at next and begins at next + 2.
    auto [a, sa] = reg().init_graph(*env, next + 1, nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sa, 0);
    const std::uint32_t run = reg().allocate_ids(2);
    EXPECT_EQ(run, next + 2);
    EXPECT_EQ(reg().find(next + 1), a);
    // One id over the limit is refused with 0, which is not a usable id: passed to a restore, it
    // would mean "choose a new one".
    EXPECT_EQ(reg().allocate_ids(GraphIdRegistry::kMaxReservation + 1), 0u);

    // Deleting a reserved id frees it; an unknown id answers -1.
    EXPECT_EQ(reg().delete_graph(run), 0);
    EXPECT_EQ(reg().delete_graph(run), -1);
    EXPECT_EQ(reg().delete_graph(next + 1), 0);
    EXPECT_EQ(reg().find(next + 1), nullptr);
}

TEST_F(Registry, EmptyGraphsAreGraphPrepareAndReplaceWhatTheIdHeld) {
    auto [g1, s1] = reg().init_graph(*env, 0, nullptr, 0);
    ASSERT_NE(g1, nullptr);
    EXPECT_EQ(s1, 0);
    const unsigned long id = g1->get_graph_id();
    EXPECT_NE(reg().find_graph_prepare(id), nullptr);
    EXPECT_EQ(static_cast<Graph *>(reg().find_graph(id))->state, 1u);
    // A new graph under the same id destroys the old one.
    auto [g2, s2] = reg().init_graph(*env, id, nullptr, 0);
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(reg().find(id), g2);
    // The list has exactly one graph, so the second one took the place of the first and was not
    // added beside it.
    EXPECT_EQ(reg().all_graphs(), std::vector<Graph *>{reg().find_graph(id)});
    EXPECT_FALSE(reg().empty());
    EXPECT_EQ(reg().delete_all(), 0);
    EXPECT_TRUE(reg().empty());
}

TEST_F(Registry, RestoredGraphsAreFoundByIdAndHandle) {
    support::LogCapture log(2);
    auto [g, status] = restore(pickle_with_inputs(2));
    ASSERT_NE(g, nullptr) << static_cast<int>(status);
    EXPECT_EQ(status, 0);
    const unsigned long id = g->get_graph_id();
    Graph *graph = reg().find_graph(id);
    ASSERT_EQ(graph, g);
    EXPECT_EQ(graph->input_count(), 2u);
    EXPECT_EQ(reg().find_graph_prepare(id), nullptr); // a restored graph is a plain Graph

    // Handles are registry tokens: resolved on every use, unknown ones name nothing.
    const std::uint32_t h = reg().handle_of(g);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(reg().graph_from_handle(h), g);
    EXPECT_EQ(reg().graph_from_handle(0), nullptr);
    EXPECT_EQ(reg().graph_from_handle(h + 12345), nullptr);
    // A graph that was never entered has no handle, and 0 is the answer for that, just as handle 0
    // names no graph.
    Graph loose;
    EXPECT_EQ(reg().handle_of(&loose), 0u);
    // The C interface and running graphs reach the registry through the directory.
    EXPECT_EQ(kxn::graph_directory().find(h).get(), g);
    EXPECT_EQ(kxn::graph_directory().find_graph(id).get(), graph);
    // The deletion frees the graph, so g and graph are dangling afterwards. The handle, in
    // contrast, may still be asked about and answers null.
    EXPECT_EQ(reg().delete_graph(id), 0);
    EXPECT_EQ(reg().graph_from_handle(h), nullptr);
}

TEST_F(Registry, FailedRestoresEnterNothing) {
    struct Case {
        const char *name;
        std::vector<std::uint8_t> bytes;
        std::uint8_t status;
        const char *line;
    };
    std::vector<std::uint8_t> bad_type;
    {
        fx::pickle::PickleSpec p;
        // The header is valid except for its content type, so this buffer passes the size and
        // header checks and fails at the next one.
        p.header.content_type = 3;
        const fx::graph::WordStream s = fx::pickle::pickle(p);
        // The bytes are copied out because the stream ends with this block.
        bad_type.assign(s.char_data(), s.char_data() + s.size_bytes());
    }
    // The limit lies between eight and nine bytes: eight are turned away by the registry itself,
    // nine get through to the graph reader, which then finds no valid header.
    const Case cases[] = {
        {"eight bytes", std::vector<std::uint8_t>(8, 0), 95, "graph_registry:404::ERROR:Invalid input buffer.\n"},
        {"nine bytes reach the reader", std::vector<std::uint8_t>(9, 0), 95,
         "graph:3116::ERROR:bad header, code = -1\n"},
        {"graph status", bad_type, 95, "graph:3121::ERROR:Expected content type 1, got 3\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(2);
        // The id is reserved beforehand, so the failure has a placeholder to fall back to.
        const std::uint32_t id = reg().allocate_ids(1);
        auto [g, status] = restore_bytes(c.bytes.data(), c.bytes.size(), id);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        // The id stays reserved.
        EXPECT_EQ(reg().find(id), nullptr);
        // Looking the id up can't show that it is still reserved, as find answers null either way.
        // Deleting it can: 0 for a reserved id, -1 for an unknown one.
        EXPECT_EQ(reg().delete_graph(id), 0);
    }
}

// A restore that takes a new id gives it back when it fails: failed restores, however many, leave the
// registry as they found it.
TEST_F(Registry, FailedRestoresUnderANewIdLeaveNoEntry) {
    fx::pickle::PickleSpec p;
    p.header.content_type = 3;
    const fx::graph::WordStream bad = fx::pickle::pickle(p);
    support::LogCapture log(2);
    // The check after the loop means something only if the registry was empty before it.
    ASSERT_TRUE(reg().empty());
    for (int i = 0; i < 3; ++i) {
        auto [g, status] = restore(bad, 0);
        EXPECT_EQ(g, nullptr);
        EXPECT_EQ(status, 95);
    }
    EXPECT_TRUE(reg().empty());
    // A good restore afterwards shows that the failures did not stop the registry from handing out
    // new ids.
    auto [g, status] = restore(pickle_with_inputs(1), 0);
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(reg().empty());
}

TEST_F(Registry, CoreSelectionInBarrels) {
    const fx::graph::WordStream p1 = pickle_with_inputs(1);
    const fx::graph::WordStream p2 = pickle_with_inputs(2);
    const fx::graph::WordStream p3 = pickle_with_inputs(3);
    struct Case {
        const char *name;
        fx::graph::WordStream buffer;
        std::uint32_t core = 0;
        std::uint32_t cores = 1;
        std::uint8_t status;
        unsigned inputs; // of the graph restored when status is 0
        std::vector<const char *> lines;
        // Metadata can also be passed beside a plain pickle instead of inside a barrel; the last
        // two cases and the one named "separate metadata" do that.
        std::optional<std::vector<std::uint32_t>> separate_metadata = std::nullopt;
    };
    // This buffer starts with the right magic, so it is taken for a barrel, but it ends before the
    // 32 bytes that one needs at least.
    fx::graph::WordStream tiny;
    tiny.word(fx::graph::kBarrelMagic).word(7).fill(5);
    fx::graph::BarrelSpec no_toc;
    // A record with a tag that isn't the content record's comes first, so the walk has something
    // to step over before it runs out.
    no_toc.records_before_toc = {fx::graph::tag_word(0x1111, 3), 0, 0};
    no_toc.toc_length = 0; // the walk stops before a content record
    // Each core looks for the blob numbered one above its own id, in the upper half of the blob
    // id: core 5 asks for 0x60000, which a barrel of two pickles doesn't have. Metadata may be
    // left out for a single core but is required for two. Status 1 means the restore was skipped
    // because the metadata names no pickle for this core: core 3 of two, or core 0 when there are
    // no 'O' items.
    const Case cases[] = {
        {"one pickle, core 0", fx::pickle::core_barrel({p1}), 0, 1, 0, 1, {}},
        {"two pickles, core 1", fx::pickle::core_barrel({p1, p2}, metadata_of_cores(2)), 1, 2, 0, 2, {}},
        {"three pickles, core 2", fx::pickle::core_barrel({p1, p2, p3}, metadata_of_cores(3)), 2, 3, 0, 3, {}},
        {"two pickles without metadata",
         fx::pickle::core_barrel({p1, p2}),
         0,
         2,
         93,
         0,
         {"graph_registry:270::ERROR:cannot locate multicore metadata blob\n",
          "graph_registry:336::ERROR:Failed loading multicore metadata during deserialization\n",
          "graph_registry:412::ERROR:Error while deserializing multicore barrel/pickle.\n"}},
        {"bad metadata",
         fx::pickle::core_barrel({p1, p2}, fx::pickle::mc_metadata({}, 0x12340000u)),
         0,
         2,
         93,
         0,
         {"mc_metadata:69::ERROR:bad starting token for multi-core metadata:  0x12340000\n",
          "graph_registry:277::ERROR:Failed loading multicore metadata from barrel during deserialization\n"}},
        {"no pickle for this core",
         fx::pickle::core_barrel({p1, p2}, metadata_of_cores(2)),
         5,
         8,
         255,
         0,
         {"graph_registry:307::ERROR:Cannot locate subpickle blob_id = 0x60000\n"}},
        {"more cores than the environment",
         fx::pickle::core_barrel({p1, p2}, metadata_of_cores(2)),
         0,
         1,
         255,
         0,
         {"graph_registry:369::ERROR:Failed due to deserializing a graph with number of cores greater than available "
          "number of cores.\n"}},
        {"empty metadata list restores without the core check",
         fx::pickle::core_barrel({p1, p2}, fx::pickle::mc_metadata({})),
         1,
         1,
         0,
         2,
         {}},
        {"barrel under 32 bytes",
         tiny,
         0,
         1,
         95,
         0,
         {"graph_registry:436::ERROR:Unable to get content record from barrel.\n"}},
        {"barrel without content record",
         fx::graph::barrel(no_toc),
         0,
         1,
         95,
         0,
         {"graph_registry:436::ERROR:Unable to get content record from barrel.\n"}},
        {"pickle with separate metadata", p2, 1, 2, 0, 2, {}, metadata_of_cores(2)},
        {"pickle whose metadata names fewer cores than the core id",
         p2,
         3,
         4,
         1,
         0,
         {"graph_registry:377:WARNING:Skipping deserialization as number of cores in barrel is less than core ID.\n"},
         metadata_of_cores(2)},
        {"pickle with metadata without op-trace items",
         p2,
         0,
         1,
         1,
         0,
         {},
         fx::pickle::mc_metadata({fx::pickle::mc_item('M')})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(2);
        // The environment is shared by all the cases, so each one sets its own core id and core
        // count. The first argument is true only for more than one core.
        env->set_mc_info(c.cores > 1, c.core, c.cores, 0);
        auto [g, status] = restore(c.buffer, 0, c.separate_metadata ? &*c.separate_metadata : nullptr);
        EXPECT_EQ(status, c.status);
        for (const char *l : c.lines)
            EXPECT_TRUE(log.contains(l)) << l;
        if (c.status == 0) {
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->input_count(), c.inputs);
            // Deletes the graph at once, so that graphs from earlier cases don't pile up in the
            // registry.
            reg().delete_graph(g->get_graph_id());
        } else {
            EXPECT_EQ(g, nullptr);
        }
    }
}

TEST_F(Registry, SelectionReplacesTheBufferByTheCoresPickle) {
    const fx::graph::WordStream p1 = pickle_with_inputs(1);
    const fx::graph::WordStream p2 = pickle_with_inputs(2);
    const fx::graph::WordStream b = fx::pickle::core_barrel({p1, p2}, metadata_of_cores(2));
    env->set_mc_info(true, 1, 2, 0);
    // buf and size are both input and output: the call moves them from the whole barrel to the
    // chosen pickle. buf then points into b, which must stay alive.
    const void *buf = b.char_data();
    std::size_t size = b.size_bytes();
    kxn::McEntries entries;
    ASSERT_EQ(reg().select_core_pickle(*env, buf, size, nullptr, 0, entries), 0);
    // One 'M' item and two 'O' items, as metadata_of_cores(2) builds them.
    EXPECT_EQ(entries.size(), 3u);
    // The blob is padded to a multiple of 16, and the padding is counted in size: a pickle of 100
    // bytes would give 112. The comparison below therefore covers only the pickle's own bytes.
    ASSERT_EQ(size, (p2.size_bytes() + 15) / 16 * 16);
    EXPECT_EQ(std::memcmp(buf, p2.char_data(), p2.size_bytes()), 0);

    // size still has its old value, so the refusal depends on the pointer alone.
    buf = nullptr;
    support::LogCapture log(2);
    EXPECT_EQ(reg().select_core_pickle(*env, buf, size, nullptr, 0, entries), 255);
    EXPECT_TRUE(log.contains("graph_registry:325::ERROR:The barrel/pickle data buffer is null.\n"));
}

TEST_F(Registry, InitAbortFlags) {
    const std::uint32_t id = reg().allocate_ids(1);
    EXPECT_FALSE(reg().init_abort_triggered(id));
    // The flag belongs to the id and not to a graph, so it can be set while the id is only
    // reserved, before a restore begins.
    reg().trigger_init_abort(id);
    EXPECT_TRUE(reg().init_abort_triggered(id));
    // A restore under a flagged id stops at once.
    auto [g, status] = restore(pickle_with_inputs(1), id);
    EXPECT_EQ(g, nullptr);
    // The pickle is a good one, so status 102 can only come from the flag.
    EXPECT_EQ(status, 102);
    reg().set_default_init_status(id);
    EXPECT_FALSE(reg().init_abort_triggered(id));
    // The flag was cleared just above and is set again, so that the check after the deletion shows
    // the deletion's own effect.
    reg().trigger_init_abort(id);
    EXPECT_EQ(reg().delete_graph(id), 0);
    EXPECT_FALSE(reg().init_abort_triggered(id)); // the deletion erased the flag
}

// Corrupt barrel headers, tables of contents and metadata: every restore through the registry answers
// a status without a crash or a read outside the buffer, and whatever it enters can be deleted.
TEST_F(Registry, CorruptedBarrelsNeverCrash) {
    support::LogCapture quiet(0);
    const fx::graph::WordStream p1 = pickle_with_inputs(1);
    const fx::graph::WordStream original = fx::pickle::core_barrel({p1, pickle_with_inputs(2)}, metadata_of_cores(2));
    // As core 1 of two, each restore has to read the metadata and find the second pickle, so
    // damage in either part is met on the way.
    env->set_mc_info(true, 1, 2, 0);
    std::size_t runs = 0;
    for (std::size_t i = 0; i < original.size_words(); ++i) {
        const std::uint32_t w = original[i];
        // Each word is set in turn to extreme values and to near misses of its own value. Values
        // equal to the original are skipped: for w = 0 both 0 and w << 4 drop out, while w ^ 1 and
        // w + 1 both give 1 and run twice.
        for (std::uint32_t v : {0u, 0xFFFFFFFFu, w ^ 1u, w + 1, 0x00FFFFF0u, 0x7FFFu, w << 4}) {
            if (v == w) continue;
            fx::graph::WordStream s = original;
            s[i] = v;
            auto [g, status] = restore(s);
            // Some changes do no harm, for example in a part this core never reads, so a
            // successful restore is allowed. What must hold is that a graph and status 0 come
            // together.
            if (g != nullptr) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(reg().delete_graph(g->get_graph_id()), 0);
            } else {
                EXPECT_NE(status, 0);
            }
            ++runs;
        }
        // The graphs made from these buffers are already deleted, so the copies can go. Otherwise
        // up to seven copies of the barrel would be kept for every word.
        buffers.clear();
    }
    // Guards against the loop passing without having tried anything, should the barrel ever come
    // out empty.
    EXPECT_GT(runs, 100u);
}

// --- multi-core metadata ---

TEST(McMetadata, ItemsOfEveryKindInStreamOrder) {
    // Each item's fields count up from the number given, so a field read from the wrong place
    // shows a wrong value: 'S' from 10 has 10 and 11 in w, 12 in b, and 14 as the second word of
    // w2.
    const std::vector<std::uint32_t> w = fx::pickle::mc_metadata(
        {fx::pickle::mc_item('M', 1), fx::pickle::mc_item('S', 10), fx::pickle::mc_item('D', 20),
         fx::pickle::mc_item('O', 30), fx::pickle::mc_item('B', 40), fx::pickle::mc_item('O', 50)});
    kxn::McEntries e;
    ASSERT_EQ(kxn::load_mc_metadata(e, w.data(), w.size() * 4), 0);
    ASSERT_EQ(e.size(), 6u);
    // std::get throws if the entry is of another kind, so these lines check the kind as well as
    // the values.
    const auto &m = std::get<kxn::MasterEntry>(e[0]);
    EXPECT_EQ(m.w[0], 1u);
    EXPECT_EQ(m.w[2], 3u);
    const auto &s = std::get<kxn::SlaveEntry>(e[1]);
    EXPECT_EQ(s.w[1], 11u);
    EXPECT_EQ(s.b, 12u);
    EXPECT_EQ(s.w2[1], 14u);
    EXPECT_EQ(std::get<kxn::DoorbellEntry>(e[2]).w[2], 22u);
    EXPECT_EQ(std::get<kxn::OpTraceEntry>(e[3]).w[1], 31u);
    EXPECT_EQ(std::get<kxn::SharedBufEntry>(e[4]).w[0], 40u);
    EXPECT_EQ(kxn::mc_metadata_num_cores(e), 2u);
    // 11 is the second word of the 'S' item. The 'O' items have larger second words, such as 31,
    // but these do not count.
    EXPECT_EQ(kxn::mc_metadata_max_field1(e), 11u);

    const std::vector<std::uint32_t> empty = fx::pickle::mc_metadata({});
    // e still holds the six items from before; loading replaces them, so an empty stream leaves an
    // empty list and a maximum of 0.
    EXPECT_EQ(kxn::load_mc_metadata(e, empty.data(), empty.size() * 4), 0);
    EXPECT_TRUE(e.empty());
    EXPECT_EQ(kxn::mc_metadata_max_field1(e), 0u);
}

TEST(McMetadata, FormatErrorsKeepTheItemsBeforeThem) {
    struct Case {
        const char *name;
        std::vector<std::uint32_t> words;
        const char *line;
        int first_kind; // variant index of the item stored before the error; -1 when none was
    };
    fx::pickle::McItem bad_id = fx::pickle::mc_item('O');
    // Only the second item gets a bad token, so the first one is read and stored before the error.
    bad_id.id_token = 0x12345678;
    const Case cases[] = {
        {"start token", fx::pickle::mc_metadata({}, 0x1234FFFFu),
         "mc_metadata:69::ERROR:bad starting token for multi-core metadata:  0x1234ffff\n", -1},
        {"ID token", fx::pickle::mc_metadata({fx::pickle::mc_item('O'), bad_id}),
         "mc_metadata:80::ERROR:bad ID token for multi-core metadata:  0x12345678\n", 3},
        {"tag", fx::pickle::mc_metadata({fx::pickle::mc_item('D', 5), fx::pickle::mc_item('C')}),
         "mc_metadata:113::ERROR:unknown metadata config tag: 67\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        support::LogCapture log(0);
        kxn::McEntries e;
        EXPECT_EQ(kxn::load_mc_metadata(e, c.words.data(), c.words.size() * 4), 95);
        EXPECT_TRUE(log.contains(c.line)) << c.line;
        if (c.first_kind >= 0) {
            // The list has two entries because the item that failed already has its place. Only
            // the first is checked here, so after status 95 the size is not the number of good
            // items.
            ASSERT_EQ(e.size(), 2u);
            EXPECT_EQ(static_cast<int>(e[0].index()), c.first_kind);
        }
    }
    // A stream that ends inside an item is the reader's over-read.
    std::vector<std::uint32_t> cut = fx::pickle::mc_metadata({fx::pickle::mc_item('S')});
    // Four words are too few for an 'S' item, which alone has at least five words of fields. This
    // error arrives as an exception and not as status 95, so a caller must be ready for both.
    cut.resize(4);
    kxn::McEntries e;
    support::LogCapture log(0);
    EXPECT_THROW(kxn::load_mc_metadata(e, cut.data(), cut.size() * 4), std::length_error);
}

} // namespace
