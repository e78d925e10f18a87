#include "support/fuzz_seeds.h"

#include <cstring>
#include <stdexcept>

#include "nyra/context/EngineBlob.h"
#include "nyra/lumo/object/GraphSettings.h"
#include "support/context_blob_writer.h"
#include "support/context_writer.h"
#include "support/layout_writer.h"
#include "support/native_op_configs.h"
#include "support/op_config_builder.h"
#include "support/op_config_codec.h"
#include "support/op_tester.h"
#include "support/pickle_writer.h"
#include "support/quant_add_graph.h"

namespace fx::fuzz {

namespace {

constexpr const char *kCheck = "Check@t*2";
constexpr std::uint32_t kBytes = 4;

std::vector<std::uint8_t> bytes_of(const fx::graph::WordStream &s) {
    const auto *p = reinterpret_cast<const std::uint8_t *>(s.char_data());
    return {p, p + s.size_bytes()};
}

// A Check record over tensor positions a and b, on the main list.
fx::pickle::OpRecord check_record(std::uint64_t id, std::uint32_t a, std::uint32_t b,
                                  fx::op::CheckpointMode mode = fx::op::CheckpointMode::none, std::uint32_t wait = 0,
                                  std::uint32_t signal = 1) {
    fx::pickle::OpRecord r;
    r.op.key = kCheck;
    r.op.header = fx::op::OpHeaderSpec{id, mode, wait, signal};
    r.op.body = {0, a, b}; // the word of streams without class index, then the two positions
    return r;
}

// Two graph inputs of kBytes bytes, bound at execution.
fx::pickle::PickleSpec two_inputs() {
    fx::pickle::PickleSpec p;
    p.inputs = {fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old_null()),
                fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old_null())};
    return p;
}

fx::TensorArg floats(std::vector<float> v) {
    return fx::TensorArg("ff", {1, 1, 1, static_cast<std::uint32_t>(v.size())}).data(v);
}

std::vector<std::uint8_t> codes(std::uint32_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

} // namespace

fx::graph::WordStream check_of_storageless_constant() {
    fx::pickle::PickleSpec p;
    p.inputs = {fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old_null())};
    p.records = {fx::pickle::const_record(10, fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old_null())),
                 check_record(1000, 1, 2)};
    p.listless = 1;
    return fx::pickle::pickle(p);
}

fx::graph::WordStream check_of_blocked_input_without_blocks() {
    fx::layout::LayoutRecordSpec l;
    l.interface = fx::layout::InterfaceSpec{0, 0, 1.0f};
    l.shape = fx::tensor::plain_shape({1, 8, 8, 32});                            // one 2048-byte block
    l.blocks = std::vector<std::vector<std::uint32_t>>{fx::tensor::blk_twos(0)}; // a null entry
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    fx::pickle::PickleSpec p;
    p.inputs = {fx::op::TensorSpec{"cB", w.data(), false}};
    p.records = {check_record(1000, 1, 1)};
    return fx::pickle::pickle(p);
}

fx::graph::WordStream graph_with_pool(std::uint32_t size, std::uint32_t align, unsigned copies) {
    fx::pickle::PickleSpec p = two_inputs();
    for (unsigned k = 0; k < copies; ++k)
        p.pools.pools.push_back(fx::tensor::PoolSpec{size, align, fx::tensor::kClassMain, {}});
    p.records = {check_record(1000, 1, 2)};
    return fx::pickle::pickle(p);
}

fx::graph::WordStream weight_pool_beyond_the_stream(std::uint32_t declared, bool appended) {
    fx::pickle::PickleSpec p;
    p.pools.pools.push_back(
        fx::tensor::PoolSpec{declared, 256, fx::tensor::kClassConst, std::vector<std::uint8_t>(32, 0x5A)});
    if (!appended) {
        fx::pickle::PickleLayout at;
        fx::graph::WordStream s = fx::pickle::pickle(p, &at);
        // After the unused word, the TCM size, the count and three words per pool: the pool's check word.
        s[at.pools + 3 + 3 * p.pools.pools.size() + 1] = declared;
        return s;
    }
    p.aux1 = {fx::pickle::aux(fx::pickle::tag('K', 'A'), {1})};
    p.pools.pool_data = false;
    // The extent starts after the descriptor, where 32 bytes follow.
    fx::graph::ConstExtentSpec cs;
    cs.extents = {{6, 0, 0, declared / 64}};
    cs.mempools = {{2, 1, 0, declared / 64}};
    const std::size_t desc_words = fx::graph::const_extent_descriptor(cs).size();
    cs.extents[0].offset64 = static_cast<std::uint32_t>((desc_words + 15) / 16);
    p.const_data = fx::graph::const_extent_descriptor(cs);
    p.const_data.resize(16 * cs.extents[0].offset64 + 8, 0x5A5A5A5A);
    return fx::pickle::pickle(p);
}

fx::graph::WordStream check_waiting_on(std::uint32_t initial, bool signalled_before) {
    fx::pickle::PickleSpec p = two_inputs();
    p.checkpoints = {0, initial};
    if (signalled_before) p.records.push_back(check_record(999, 1, 2, fx::op::CheckpointMode::signal, 0, 1));
    p.records.push_back(check_record(1000, 1, 2, fx::op::CheckpointMode::wait, 1, 0));
    return fx::pickle::pickle(p);
}

fx::graph::WordStream vector_check_counting_down_the_last_checkpoint(std::uint32_t initial) {
    fx::pickle::PickleSpec p = two_inputs();
    p.checkpoints = {0, initial};
    fx::pickle::OpRecord check = check_record(1000, 1, 2, fx::op::CheckpointMode::signal, 0, 1);
    check.op.list = 1; // the vector list
    p.records = {check};
    return fx::pickle::pickle(p);
}

std::vector<Seed> pickle_seeds() {
    std::vector<Seed> seeds;
    auto add = [&](std::string name, const fx::graph::WordStream &s) {
        seeds.push_back({std::move(name), bytes_of(s)});
    };

    add("empty-graph", fx::pickle::pickle(fx::pickle::PickleSpec{}));
    {
        fx::pickle::PickleSpec p = two_inputs();
        p.records = {check_record(1000, 1, 2)};
        add("check-of-two-inputs", fx::pickle::pickle(p));
    }
    {
        // A constant with storage in a constant pool, compared with the graph input.
        fx::pickle::PickleSpec p;
        p.pools.pools.push_back(fx::tensor::PoolSpec{256, 256, fx::tensor::kClassConst, codes(256)});
        p.inputs = {fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old_null())};
        p.records = {fx::pickle::const_record(10, fx::op::flat_u8_tensor(kBytes, fx::tensor::bp_old(1, 0))),
                     check_record(1000, 1, 2)};
        p.listless = 1;
        add("check-of-input-and-constant", fx::pickle::pickle(p));
    }
    add("check-waiting-on-earlier-signal", check_waiting_on(1, true));
    add("vector-check-ending-the-run", vector_check_counting_down_the_last_checkpoint(1));
    add("pool-of-64k", graph_with_pool(65536, 4096));

    // Operator cases the op tester composes: its constants, outputs and graph outputs.
    add("op-check-flat", fx::OpTester("Check")
                             .input(floats({1.5f, -2.0f, 0.25f, 8.0f}))
                             .param(floats({1.5f, -2.0f, 0.25f, 8.0f}))
                             .serialized());
    add("op-check-flat-against-crouton", fx::OpTester("Check")
                                             .input(fx::TensorArg("fB", {1, 8, 8, 32}).data(codes(8 * 8 * 32)))
                                             .param(fx::TensorArg("cB", {1, 8, 8, 32}).data(codes(8 * 8 * 32)))
                                             .serialized());
    add("op-activations-from-vtcm", fx::OpTester("ConvLayer.opt.activations_from_vtcm@ff*2.")
                                        .input(floats({1, 2, 3, 4}))
                                        .output(fx::TensorArg("ff", {1, 1, 1, 4}))
                                        .serialized());

    // Faults found by fuzzing, in composed form.
    add("fault-check-of-storageless-constant", check_of_storageless_constant());
    add("fault-check-of-blocked-input-without-blocks", check_of_blocked_input_without_blocks());
    add("fault-pool-near-4gib", graph_with_pool(0xFFFFFF01u, 65536));
    add("fault-pools-beyond-4gib", graph_with_pool(0x90000000u, 256, 2));
    add("fault-weight-pool-beyond-the-stream", weight_pool_beyond_the_stream(0xF0000000u, false));
    add("fault-weight-extent-beyond-the-stream", weight_pool_beyond_the_stream(0xF0000000u, true));
    add("fault-unsignalled-wait", check_waiting_on(1, false));
    add("fault-vector-signal-below-zero", vector_check_counting_down_the_last_checkpoint(0));
    return seeds;
}

std::vector<Seed> context_seeds() {
    struct Variant {
        const char *name;
        support::ContainerLayout layout;
        support::BlobPlacement placement;
        std::uint32_t info_version;
    };
    const Variant variants[] = {
        {"context-2-3", {2, 3}, support::BlobPlacement::AfterRecord, 3},
        {"context-2-3-big-endian", {2, 3, 0, true}, support::BlobPlacement::AfterRecord, 2},
        {"context-2-3-padded", {2, 3, 0, false, 16}, support::BlobPlacement::AfterRecord, 1},
        {"context-2-0-blob", {2, 0}, support::BlobPlacement::InBlobField, 1},
        {"context-2-1-blob64", {2, 1}, support::BlobPlacement::InBlob64Field, 2},
        {"context-2-2-empty-blob-and-blob64", {2, 2}, support::BlobPlacement::EmptyBlobAndBlob64, 3},
    };
    std::vector<Seed> seeds;
    for (const Variant &v : variants) {
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), v.info_version);
        seeds.push_back({v.name, support::composeContainer(v.layout, *info, support::sampleBlob(96), v.placement)});
    }
    {
        // Found by fuzzing: a tensor's data format code far beyond the named ones.
        support::OwnedBinaryInfo info;
        support::fillSampleBinaryInfo(info.get(), 1);
        const std::uint32_t code = 11265;
        std::memcpy(&info->contextBinaryInfoV1.contextTensors[0].v1.dataFormat, &code, sizeof code);
        seeds.push_back(
            {"fault-data-format-beyond-the-enum",
             support::composeContainer({2, 3}, *info, support::sampleBlob(96), support::BlobPlacement::AfterRecord)});
    }
    return seeds;
}

std::vector<Seed> creation_seeds() {
    using support::ComposedGraph;
    using support::makeGraph;
    const std::vector<std::uint8_t> plain_pickle = bytes_of(fx::pickle::pickle(fx::pickle::PickleSpec{}));
    const std::unique_ptr<ComposedGraph> first = makeGraph("first", plain_pickle);
    const std::unique_ptr<ComposedGraph> second = makeGraph("second", plain_pickle);
    // Engine blobs and records whose restore fails after the first graph joined the context: a barrel's magic
    // on a pickle, an address-space reservation, Flarc decoding on a device without it.
    fx::pickle::PickleSpec barrel_magic;
    barrel_magic.header.magic = nyra::kBarrelMagic;
    const std::unique_ptr<ComposedGraph> posing = makeGraph("posing", bytes_of(fx::pickle::pickle(barrel_magic)));
    const std::unique_ptr<ComposedGraph> reserving = makeGraph("reserving", plain_pickle);
    reserving->graph.graphWords[0] = 4096;
    const std::unique_ptr<ComposedGraph> huge_pool =
        makeGraph("huge-pool", bytes_of(weight_pool_beyond_the_stream(0xF0000000u, true)));
    const std::unique_ptr<ComposedGraph> flarc = makeGraph("flarc", plain_pickle);
    flarc->graph.settings.setUint32(nyra::lumo::object::graph_setting::kFlarcMarks, 1, nyra::kSettingOverride,
                                    nyra::kKeepMark);
    auto binary_of = [](std::vector<const ComposedGraph *> graphs) {
        support::ContextBlobSpec spec;
        spec.graphs = std::move(graphs);
        return support::composeContextBinary(support::composeContextBlob(spec));
    };
    support::ContextBlobSpec unchained;
    unchained.graphs = {first.get(), second.get()};
    std::vector<Seed> seeds = {
        {"demo", support::quantAddContextBinary(support::demoGraphs())},
        {"one-graph", binary_of({first.get()})},
        {"two-graphs", binary_of({first.get(), second.get()})},
        {"two-graphs-unchained", support::composeContextBinary(support::composeUnchainedContextBlob(unchained))},
        {"tagged", support::composeContextBinary(support::composeTaggedBlob({{first.get(), 7, 100, 4, {}}}))},
        {"fault-pickle-read-as-a-barrel", binary_of({first.get(), posing.get()})},
        {"fault-address-space-reservation", binary_of({first.get(), reserving.get()})},
        {"fault-flarc-decoding", binary_of({first.get(), flarc.get()})},
        {"fault-weight-extent-beyond-the-stream", binary_of({first.get(), huge_pool.get()})},
    };
    for (Seed &s : context_seeds())
        seeds.push_back(std::move(s));
    return seeds;
}

std::vector<Seed> validation_seeds() {
    std::vector<Seed> seeds;
    for (const auto &[type, fill] : support::validOpConfigs()) {
        support::OpConfigBuilder b(type);
        fill(b);
        seeds.push_back({"op-" + type, opcodec::encode(b.config())});
        seeds.push_back({"op-" + type + "-model0-v68", opcodec::encode(b.config(), {false, 68})});
    }
    return seeds;
}

} // namespace fx::fuzz
