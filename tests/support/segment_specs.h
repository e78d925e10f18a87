#ifndef TESTS_SUPPORT_SEGMENT_SPECS_H
#define TESTS_SUPPORT_SEGMENT_SPECS_H

// Pieces of the segmented graphs the segment restore tests and the restore benchmark compose: flat
// constant tensors over shared objects of segment 0, check operators, the constant pool and class index
// they use, and a graph restored from a reader with a set of options. Header-only, so that the benchmark
// builds it without the test library.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "support/pickle_writer.h"
#include "support/segment_writer.h"

namespace fx::segments {

// Marks a shared-object index as defined here rather than referred to.
inline constexpr std::uint32_t kRedefine = 0x80000000u;

// A flat 8-bit [1,1,1,4] tensor at `offset` of pool `pool`, whose interface and shape are the shared
// objects iface and shape: defined here when define is set (as the segment's own objects), else referred to.
inline fx::op::TensorSpec flat_tensor(std::uint32_t pool, std::uint32_t offset, bool define, std::uint32_t iface = 1,
                                      std::uint32_t shape = 2) {
    fx::graph::WordStream w;
    w.word(define ? kRedefine | iface : iface);
    if (define) w.word(0).word(std::bit_cast<std::uint32_t>(1.0f));
    fx::tensor::ShapeSpec sh = fx::tensor::plain_shape({1, 1, 1, 4});
    sh.ref = define ? kRedefine | shape : shape;
    fx::tensor::shape_record(w, sh, define);
    w.words(fx::tensor::bp_compact(pool, offset));
    return fx::op::TensorSpec{"fB", w.data(), false};
}

// A "Check@t*2" record comparing tensors a and b (1-based tensor indices).
inline fx::pickle::OpRecord check_record(std::uint64_t id, std::uint32_t a, std::uint32_t b, bool preload = false) {
    fx::pickle::OpRecord r;
    r.op.key = "Check@t*2";
    r.op.header.id = id;
    r.op.body = {a, b};
    r.op.preload = preload;
    return r;
}

// A constant pool of `size` bytes, each `fill`.
inline fx::tensor::PoolSpec const_pool(std::uint32_t size, std::uint8_t fill) {
    fx::tensor::PoolSpec consts;
    consts.flags = fx::tensor::kClassConst;
    consts.size = size;
    consts.data.assign(size, fill);
    return consts;
}

// The class index of the "Const" and "Check@t*2" operators and the tensor types `types`.
inline void check_classes(fx::pickle::PickleSpec &p, const std::vector<std::string> &types) {
    fx::graph::ClassIndexSpec ops, codes;
    ops.names = {"Const", "Check@t*2"};
    codes.names = types;
    p.aux1.push_back(fx::pickle::aux(fx::graph::kTagCo, fx::graph::class_index_payload(ops)));
    p.aux1.push_back(fx::pickle::aux(fx::graph::kTagCt, fx::graph::class_index_payload(codes)));
    p.stream_state.class_index = true;
    p.stream_state.op_keys = {"Const", "Check@t*2"};
    p.stream_state.tensor_codes = types;
}

// The graph `reader` restores with `count` options, no multicore entries, DMA areas or callbacks.
inline Graph restored_graph(KestrelNNEnv &env, std::uint32_t graph_id, kxn::Deserializer &reader,
                            const optionpair *options, unsigned count) {
    return Graph(env, graph_id, reader, kxn::McEntries{}, options, count, kxn::far_vm_ptr_tmpl_t<unsigned long>{}, 0u,
                 kestrel_nn_wide_iovec_t{0, 0}, false, nullptr, nullptr, 0u, kestrel_nn_wide_iovec_t{0, 0}, nullptr);
}

} // namespace fx::segments

#endif
