// Graph patches through the C entry: constant pools and quantization interfaces replaced in a restored graph,
// and every malformed or foreign patch refused with its message. The interface-table workers are also driven
// directly over a table of interfaces, to show how entries are split over threads.

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph_patch_fixture.h"
#include "kxn/c_api.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "kxn/graph_patch.h"
#include "kxn/interface.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

using namespace gp;

// Drives patches through the C entry against one environment and one graph per test. A test first
// calls restore(), which fills graph_, then hands a word stream to apply(). The effect is read
// back from three places: run() for the bytes the graph produces, output_def() for the published
// output definition, and parms() for the interface object itself. The other helpers need a
// restored graph, because they all work on graph_.
class GraphPatch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env_), 0); }
    void TearDown() override {
        // A graph_ of 0 means the test never restored one. The graph is deleted before the
        // environment it was restored in is closed.
        if (graph_ != 0) kestrel_nn_delete(env_, graph_);
        kestrel_nn_close(env_);
    }

    // Options are handed over when the graph is restored, not with the patch, so a test that wants
    // the checksum check off has to say so here. The ASSERT macros return from this helper only,
    // which is also why it returns void.
    void restore(std::vector<optionpair> options = {}) {
        const fx::graph::WordStream p = patchable_graph();
        // The exact-size copy is gone when this helper returns, while the graph is run and patched
        // afterwards, so the tests also rely on the graph not needing its source bytes.
        const fx::graph::ExactBuffer buf(p);
        ASSERT_EQ(kestrel_nn_deserialize(env_, &graph_, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                         buf.length(), options.data(), static_cast<std::uint32_t>(options.size())),
                  0);
        ASSERT_NE(graph_, 0u);
    }

    int apply(const fx::graph::WordStream &s) { return apply(s, s.size_bytes()); }
    // A smaller byte count hands over only the front part of the stream. As in restore(), the copy
    // ends with the call, so whatever a patch installs has to survive without it.
    int apply(const fx::graph::WordStream &s, std::size_t bytes) {
        const fx::graph::ExactBuffer buf(s, bytes);
        return kestrel_nn_apply_graph_patch(env_, graph_, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                            buf.length());
    }

    kestrel_nn_iodef output_def() {
        // The definition starts zeroed. If the call wrote nothing, the tests would see offset 0
        // and step 0, not the restored graph's 3 and 0.5.
        kestrel_nn_iodef def{};
        kestrel_nn_get_defs_for_outputs(env_, graph_, &def);
        return def;
    }

    std::vector<std::uint8_t> run() {
        // The graph takes no inputs, so its output depends on the pool alone. The 0xEE fill keeps
        // bytes that were never written from passing as zeros.
        std::vector<std::uint8_t> out(kFlatBytes, 0xEE);
        kestrel_nn_tensordef def{};
        def.data = out.data();
        def.data_len = kFlatBytes;
        // EXPECT is used because a fatal assertion can't stand in a function that returns a value.
        EXPECT_EQ(kestrel_nn_execute(env_, graph_, nullptr, 0, &def, 1), 0);
        return out;
    }

    // The graph's id as the patch messages print it.
    std::string graph_id_hex() {
        char text[32];
        std::snprintf(text, sizeof text, "%lx", kxn::c_api_find_graph(graph_)->get_graph_id());
        return text;
    }

    // Index counts from 1, as in the patch table, so interface 1 is shared_objects[0]. The cast is
    // unchecked: index must name an 8-bit scale-offset interface. The reference outlives the local
    // pointer to the graph and is good only until the graph is deleted.
    const kxn::QParms &parms(std::uint32_t index) {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph_);
        const auto *gr = dynamic_cast<Graph *>(g.get());
        EXPECT_NE(gr, nullptr);
        return static_cast<const ScaleOffsetInterface<unsigned char> *>(gr->shared_objects.at(index - 1))->parms;
    }

    std::uint64_t env_ = 0;
    std::uint32_t graph_ = 0;
};

TEST_F(GraphPatch, ReplacesPoolContentsAndQuantization) {
    restore();
    // Running once before the patch shows that the output really comes from the original pool, so
    // the later difference is the patch's doing.
    EXPECT_EQ(run()[5], pool_byte(5));

    std::vector<std::uint8_t> contents(kPoolBytes);
    // Each byte is its position with four bits flipped: byte 5 becomes 5 ^ 0x55 = 0x50. A shifted
    // or partly copied pool would therefore show at the first wrong position.
    for (std::uint32_t i = 0; i < kPoolBytes; ++i)
        contents[i] = static_cast<std::uint8_t>(i ^ 0x55);
    PatchSpec p;
    // One patch carries both kinds of record: new contents for pool 1, then offset 9 and step 0.25
    // for the output interface.
    p.records = {const_pool_record(1, contents), quant_record(table_words({{kInterfaceOut0, kQUInt8, 9, 0.25f}}))};
    support::LogCapture log(12);
    ASSERT_EQ(apply(patch(p)), 0) << log.all();
    EXPECT_TRUE(log.contains("graph_patch_apply:30:Graph patch checksum check successful\n"));

    // The same graph is run again without a new restore, so the replaced pool has to take effect
    // in place.
    const std::vector<std::uint8_t> out = run();
    for (std::uint32_t i = 0; i < kFlatBytes; ++i)
        ASSERT_EQ(out[i], contents[i]) << i;
    const kestrel_nn_iodef def = output_def();
    EXPECT_EQ(def.zero_offset, 9);
    EXPECT_EQ(def.stepsize, 0.25f);
    // The interface keeps the reciprocal of the step beside it, and a patch has to renew both: 1 /
    // 0.25 = 4. Powers of two make these float comparisons exact.
    EXPECT_EQ(parms(kInterfaceOut0).scale_recip, 4.0f);
}

TEST_F(GraphPatch, PatchesThatChangeNothing) {
    restore();
    // Only the metadata; a quantization record of 2 bytes (an empty table).
    PatchSpec only_metadata;
    PatchSpec empty_table;
    // The record claims 2 bytes, less than one 32-bit word, so the table has no entries and the
    // word 0xFFFFFFFF must not be taken for an interface index.
    empty_table.records = {quant_record({0xFFFFFFFF}, 2)};
    // Both patches go to the same graph, one after the other, and must report success while
    // offset, step and pool contents stay as restored.
    for (const PatchSpec *p : {&only_metadata, &empty_table}) {
        EXPECT_EQ(apply(patch(*p)), 0);
        EXPECT_EQ(output_def().zero_offset, 3);
        EXPECT_EQ(output_def().stepsize, 0.5f);
        EXPECT_EQ(run()[0], pool_byte(0));
    }
}

TEST_F(GraphPatch, ChecksumOfAnotherGraph) {
    restore();
    PatchSpec p;
    p.patch_metadata = metadata_record(0x1234);
    // This record is valid by itself and would set offset 1. The offset still being 3 at the end
    // shows that the checksum is compared before any record is applied.
    p.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 1, 2.0f}}))};
    support::LogCapture log;
    EXPECT_EQ(apply(patch(p)), -1);
    EXPECT_TRUE(log.contains("graph_patch_apply:27::ERROR:Bad checksum on graph patch. Expected c0ffee got 1234. "
                             "Cannot apply to current graph\n"))
        << log.all();
    // The failure is logged again on its way up: first by the metadata check, then by the walk
    // over the records, and last by the C entry, which turns it into -1.
    EXPECT_TRUE(log.contains("graph_patch_apply:155::ERROR:Failed to process patch metadata record. Exiting\n"));
    EXPECT_TRUE(log.contains("c_interface:2253::ERROR:Failed to apply graph patch.\n"));
    EXPECT_EQ(output_def().zero_offset, 3);
}

TEST_F(GraphPatch, ChecksumCheckSwitchedOff) {
    // The patch is the same as in the test above. With the option at 0 the mismatch is only a
    // warning, and the record is applied: offset 1, and a reciprocal of 1 / 2.0 = 0.5.
    restore({{"validate_graph_patch", "0"}});
    PatchSpec p;
    p.patch_metadata = metadata_record(0x1234);
    p.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 1, 2.0f}}))};
    support::LogCapture log(2);
    EXPECT_EQ(apply(patch(p)), 0);
    EXPECT_TRUE(log.contains("graph_patch_apply:34:WARNING:Skipping checksum validation. graph checksum: c0ffee patch "
                             "checksum: 1234\n"))
        << log.all();
    EXPECT_EQ(output_def().zero_offset, 1);
    EXPECT_EQ(parms(kInterfaceOut0).scale_recip, 0.5f);
}

TEST_F(GraphPatch, RefusedPatches) {
    // One graph serves all the cases, so each has to leave it as it was restored, with offset 3,
    // step 0.5 and the original pool. A new case that changes more than the output interface also
    // needs its own undo.
    restore();
    const std::vector<std::uint8_t> pool(kPoolBytes, 0x11);
    const std::vector<std::uint32_t> good_quant = quant_record(table_words({{kInterfaceOut0, kQUInt8, 7, 1.0f}}));
    struct Case {
        const char *what;
        PatchSpec spec;
        // An '@' stands for the graph's id, which is known only after the restore and is filled in
        // by the loop below.
        std::vector<std::string> messages;
        bool quant_applied = false; // records before the failing one stay applied
    };
    // Every case starts from a fresh default patch and changes only what it is about, so an
    // expected message can't come from the leftovers of another case.
    auto with = [](auto edit) {
        PatchSpec p;
        edit(p);
        return p;
    };
    // The cases follow the order in which a patch is read: container header, multi-core metadata,
    // patch metadata, the walk over the records, and finally the contents of pool and quantization
    // records.
    const Case cases[] = {
        {"no blobs",
         with([](PatchSpec &p) { p.blob_count = 0; }),
         {"graph_patch_apply:208::ERROR:Patch file does not have correct header. Exiting.\n"}},
        {"no multi-core metadata",
         with([](PatchSpec &p) { p.metadata.reset(); }),
         {"graph_patch_apply:109::ERROR:Failed loading multicore metadata from barrel during deserialization\n"}},
        {"two cores",
         with([](PatchSpec &p) { p.metadata->push_back(fx::pickle::mc_item('O', 5)); }),
         {"graph_patch_apply:123::ERROR:Currently only support single rqx graph patches\n"}},
        {"no patch metadata",
         with([](PatchSpec &p) { p.patch_metadata.reset(); }),
         {"graph_patch_apply:135::ERROR:cannot locate subpickle blob_id = 0x10001\n"}},
        {"patch metadata tag",
         with([](PatchSpec &p) { (*p.patch_metadata)[0] = 0x7043; }),
         {"graph_patch_apply:148::ERROR:First record of graph patch should be patch metadata. Exiting\n"}},
        {"patch version",
         with([](PatchSpec &p) { p.patch_metadata = metadata_record(kChecksum, 0x00010004); }),
         {"graph_patch_apply:50::ERROR:Unsupported patch version: 1 length: 4\n",
          "graph_patch_apply:155::ERROR:Failed to process patch metadata record. Exiting\n"}},
        {"missing record",
         with([&](PatchSpec &p) {
             p.records = {good_quant};
             // The count promises one blob more than the patch holds. The metadata is blob 0x10001
             // and the quantization record 0x10002, so the lookup of 0x10003 fails after the
             // record before it has taken effect.
             p.blob_count = 3;
         }),
         {"graph_patch_apply:171::ERROR:cannot locate subpickle blob_id = 0x10003\n"},
         true},
        {"unknown record",
         with([&](PatchSpec &p) {
             // The message prints the tag in decimal: 0x1234 is 4660. Records are applied one at a
             // time and not rolled back, so the good one in front stays.
             p.records = {good_quant, {0x1234, 0, 0, 0}};
         }),
         {"graph_patch_apply:198::ERROR:Unsupported patch tag id 4660\n"},
         true},
        {"pool size differs",
         with([&](PatchSpec &p) {
             // Pool contents must match the pool's size exactly; 4 bytes are not accepted as a
             // partial update of 256.
             p.records = {good_quant, const_pool_record(1, {1, 2, 3, 4})};
         }),
         {"runtime_alloc:1084::ERROR:Bad replaceable mempool size, got 4 expected 256\n",
          "graph_patch_apply:69::ERROR:Failed to update replaceable mempool for graph @\n",
          "graph_patch_apply:181::ERROR:Failed to process updateable const pool record. Exiting\n"},
         true},
        {"no such pool",
         with([&](PatchSpec &p) { p.records = {const_pool_record(2, pool)}; }),
         {"graph_patch_apply:69::ERROR:Failed to update replaceable mempool for graph @\n"}},
        {"pool contents beyond the blob",
         with([&](PatchSpec &p) {
             // The record claims 256 bytes, the right size for the pool, but carries only 4. The
             // claim has to be held against the blob's 32 bytes, or the copy would run past its
             // end.
             p.records = {const_pool_record(1, {1, 2, 3, 4}, kPoolBytes)};
         }),
         {"graph_patch_apply:66::ERROR:Const pool record of 256 bytes does not fit its blob of 32 bytes\n",
          "graph_patch_apply:181::ERROR:Failed to process updateable const pool record. Exiting\n"}},
        {"table beyond the blob",
         with([](PatchSpec &p) {
             // The same bound for a table: 0x1000 is the 4096 bytes of the message, far more than
             // the blob holds.
             p.records = {quant_record(table_words({{1, kQUInt8, 7, 1.0f}}), 0x1000)};
         }),
         {"graph_patch_apply:85::ERROR:Quantization update record of 4096 bytes does not fit its blob of 32 bytes\n",
          "graph_patch_apply:191::ERROR:Failed to process quantization update record. Exiting\n"}},
        {"table length",
         with([](PatchSpec &p) {
             // The length in the message counts 32-bit words, not bytes: this record holds four
             // words.
             p.records = {quant_record({1, 2, 3, 4})};
         }),
         {"apply_graph_patch:95::ERROR:Bad patch_table length! len = 4\n",
          "graph_patch_apply:90::ERROR:Failed to update quantization parameters for graph @\n",
          "graph_patch_apply:191::ERROR:Failed to process quantization update record. Exiting\n"}},
        {"float dtype",
         with([](PatchSpec &p) {
             // The index names a real interface, so dtype 4 alone gets this entry refused.
             p.records = {quant_record(table_words({{kInterfaceOut0, 4, 7, 1.0f}}))};
         }),
         {"apply_graph_patch:75::ERROR:Bad dtype #4 in interface patch!\n"}},
        {"index 0",
         with([](PatchSpec &p) {
             p.records = {quant_record(table_words({{0, kQUInt8, 7, 1.0f}}))};
         }),
         {"apply_graph_patch:51::ERROR:bad interface index 0 in patch table!\n"}},
        {"index past the table",
         with([](PatchSpec &p) {
             p.records = {quant_record(table_words({{999, kQUInt8, 7, 1.0f}}))};
         }),
         {"apply_graph_patch:51::ERROR:bad interface index 999 in patch table!\n"}},
        {"object that is a shape",
         with([](PatchSpec &p) {
             // The object table holds shapes as well as interfaces, and an index says nothing
             // about which it names. Without the check on the object's kind, quantization values
             // would be written into a shape.
             p.records = {quant_record(table_words({{kShapeOut0, kQUInt8, 7, 1.0f}}))};
         }),
         {"apply_graph_patch:78::ERROR:Object 2 of the graph is not an interface of dtype #1\n"}},
        {"interface of another type",
         with([](PatchSpec &p) {
             // Unlike dtype 4 above, dtype 7 passes the check of the dtype itself and fails only
             // because object 1 is an interface of another type.
             p.records = {quant_record(table_words({{kInterfaceOut0, 7, 7, 1.0f}}))};
         }),
         {"apply_graph_patch:78::ERROR:Object 1 of the graph is not an interface of dtype #7\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fx::graph::WordStream s = patch(c.spec);
        support::LogCapture log;
        EXPECT_EQ(apply(s), -1);
        // Each message is taken by value because the '@' is replaced in it.
        for (std::string m : c.messages) {
            if (const auto at = m.find('@'); at != std::string::npos) m.replace(at, 1, graph_id_hex());
            EXPECT_TRUE(log.contains(m)) << m << "\nlogged:\n" << log.all();
        }
        // 7 is the offset that good_quant sets, 3 the one the graph was restored with. A refused
        // patch may therefore still have changed the graph.
        EXPECT_EQ(output_def().zero_offset, c.quant_applied ? 7 : 3);
        EXPECT_EQ(run()[0], pool_byte(0)); // the pool is never half-replaced
        if (c.quant_applied) {
            // Puts back offset 3 and step 0.5 through an ordinary patch; otherwise the next case
            // would start from 7 and its check would mean nothing.
            PatchSpec undo;
            undo.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 3, 0.5f}}))};
            ASSERT_EQ(apply(patch(undo)), 0);
        }
    }
}

TEST_F(GraphPatch, MalformedContainerIsRefused) {
    restore();
    const fx::graph::WordStream good = patch(PatchSpec{});
    fx::graph::WordStream wrong_magic = good;
    wrong_magic[0] = 0x7309F72B;
    fx::graph::BarrelSpec short_toc;
    short_toc.blobs = {{0x10001, metadata_record(), std::nullopt}};
    short_toc.mode = 1;
    // The blob itself is well formed; only the length given to the content record is wrong.
    short_toc.toc_length = 4;
    fx::graph::WordStream no_records = good;
    // Only the low 16 bits of the second word change, to 2, and the upper half is kept. The
    // records are still in the buffer, but the header no longer covers them.
    no_records[1] = (no_records[1] & 0xFFFF0000u) | 2;
    struct Case {
        const char *what;
        // The streams are held by reference, so those named in the table must live as long as it
        // does.
        const fx::graph::WordStream &s;
        std::size_t bytes;
    };
    const fx::graph::WordStream toc4 = fx::graph::barrel(short_toc);
    const Case cases[] = {
        {"31 bytes", good, 31},
        {"magic", wrong_magic, wrong_magic.size_bytes()},
        {"content record of four words", toc4, toc4.size_bytes()},
        {"header without records", no_records, no_records.size_bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        support::LogCapture log;
        EXPECT_EQ(apply(c.s, c.bytes), -1);
        EXPECT_TRUE(log.contains("c_interface:2250::ERROR:Unable to get content record from barrel.\n")) << log.all();
    }
    // A patch cut anywhere is refused without reading past its end.
    support::LogCapture quiet(0);
    PatchSpec p;
    p.records = {quant_record(table_words({{kInterfaceOut0, kQUInt8, 7, 1.0f}}))};
    const fx::graph::WordStream full = patch(p);
    // Cuts fall on word boundaries, at 32, 44, 56 bytes and so on. The loop stops short of the
    // full size, since the whole patch is valid and would succeed.
    for (std::size_t bytes = 32; bytes < full.size_bytes(); bytes += 12)
        EXPECT_EQ(apply(full, bytes), -1) << bytes;
    // The uncut patch would set offset 7, so 3 shows that none of the cut ones got as far as
    // changing the interface.
    EXPECT_EQ(output_def().zero_offset, 3);
}

// The interface-table workers over a table of n interfaces: entry e names interface e + 1.
struct InterfaceTable {
    // All interfaces are created up front because objects stores their addresses; growing ifcs
    // later would leave those pointers dangling.
    explicit InterfaceTable(std::size_t n) : ifcs(n) {
        for (auto &i : ifcs) {
            objects.push_back(&i);
            // kinds runs parallel to objects: kinds[i] tells the type of objects[i], which a plain
            // void pointer can't.
            kinds.push_back(kxn::shared_object_kind<ScaleOffsetInterface<unsigned char>>());
        }
    }
    std::vector<ScaleOffsetInterface<unsigned char>> ifcs;
    std::vector<const void *> objects, kinds;
};

TEST(InterfacePatchTable, EntriesAreSplitOverThreadsInOrder) {
    struct Case {
        std::size_t entries;
        std::size_t bad;                         // the refused entry
        // For example, {0, 16, 32, 64} means that entries 0 to 15 and 32 to 63 were applied, and
        // 16 to 31 were not.
        std::vector<std::size_t> applied_ranges; // [first, end) pairs of entries applied
    };
    // Below 64 entries one thread does all the work; from 64 on, four threads take consecutive
    // ranges. A bad entry stops only the thread that meets it, so entries after it in other ranges
    // are still applied.
    const Case cases[] = {
        {63, 10, {0, 10}},         // one thread: stops at the bad entry
        {64, 16, {0, 16, 32, 64}}, // four threads of 16: the second stops at once
        {64, 20, {0, 20, 32, 64}}, // the second thread applies what comes before its bad entry
        {65, 17, {0, 17, 33, 65}}, // 17, 16, 16, 16: the first thread takes the extra entry
        {65, 64, {0, 64}},         // the last entry of the last thread
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.entries << " entries, bad " << c.bad);
        // A new table for each case, so an offset of 0 means that the entry was never applied.
        InterfaceTable t(c.entries);
        std::vector<Entry> entries;
        // The bad entry differs only in its dtype, 4, and still names an existing interface. All
        // the others set offset 100 and step 0.5, hence the reciprocal of 2.
        for (std::size_t e = 0; e < c.entries; ++e)
            entries.push_back({static_cast<std::uint32_t>(e + 1), e == c.bad ? 4u : kQUInt8, 100, 0.5f});
        const std::vector<std::uint32_t> words = table_words(entries);
        support::LogCapture log;
        // A single refused entry makes the whole call answer -1, however many others were applied.
        EXPECT_EQ(kxn::apply_interface_patch_table({t.objects, t.kinds}, words.data(), words.size()), -1);
        for (std::size_t e = 0; e < c.entries; ++e) {
            bool applied = false;
            for (std::size_t r = 0; r < c.applied_ranges.size(); r += 2)
                applied |= e >= c.applied_ranges[r] && e < c.applied_ranges[r + 1];
            ASSERT_EQ(t.ifcs[e].parms.offset, applied ? 100 : 0) << "entry " << e;
            if (applied) {
                ASSERT_EQ(t.ifcs[e].parms.scale_recip, 2.0f);
            }
        }
    }
}

TEST(InterfacePatchTable, TablesRefusedBeforeAnyChange) {
    InterfaceTable t(2);
    const std::vector<const void *> none;
    const std::vector<std::uint32_t> words = table_words({{1, kQUInt8, 5, 1.0f}});
    support::LogCapture log;
    // 255 marks a table refused as a whole, before any entry is looked at, while -1 above comes
    // from a bad entry. Callers have to treat both as failures.
    EXPECT_EQ(kxn::apply_interface_patch_table({none, none}, words.data(), words.size()), 255);
    EXPECT_TRUE(log.contains("apply_graph_patch:98::ERROR:Can't apply interface patches with no objtable!\n"));
    // Two words are too short for a table, so the call is refused and interface 1 keeps offset 0
    // instead of getting 5.
    EXPECT_EQ(kxn::apply_interface_patch_table({t.objects, t.kinds}, words.data(), 2), 255);
    EXPECT_EQ(t.ifcs[0].parms.offset, 0);
    // A length of zero is a success with nothing to do, although words does hold an entry.
    EXPECT_EQ(kxn::apply_interface_patch_table({t.objects, t.kinds}, words.data(), 0), 0);
}

} // namespace
