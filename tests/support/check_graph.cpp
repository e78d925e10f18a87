#include "support/check_graph.h"

#include <cstring>
#include <vector>

#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace fx::pickle {

namespace {

fx::op::TensorSpec flat_float(std::vector<std::uint32_t> block_pointer) {
    fx::layout::LayoutRecordSpec l;
    l.shape = fx::tensor::plain_shape({1, 1, 1, 4});
    l.block_pointer = std::move(block_pointer);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"ff", w.data(), false};
}

} // namespace

fx::graph::WordStream check_graph(const float (&expected)[4], std::uint32_t vtcm_units) {
    PickleSpec spec;
    spec.header.values[1] = vtcm_units;
    spec.pools.pools = {{vtcm_units * 256, 2048, fx::tensor::kClassTcm, {}}};
    // The input is bound to the caller's buffer at each execution; the constant lives in a constant pool.
    spec.inputs.push_back(flat_float(fx::tensor::bp_old_null()));
    fx::tensor::PoolSpec consts;
    consts.size = 256;
    consts.align = 256;
    consts.flags = fx::tensor::kClassConst;
    consts.data.resize(sizeof expected);
    std::memcpy(consts.data.data(), expected, sizeof expected);
    spec.pools.pools.push_back(consts);

    // The constant's tensor record is written as the reader will see it: after the input introduced "ff".
    // Block references number the pools from 1, so the constant pool (the second) is pool 2.
    fx::op::StreamState seen;
    fx::graph::WordStream scratch;
    fx::op::tensor_record(scratch, seen, spec.inputs[0]);
    fx::graph::WordStream const_body;
    fx::op::tensor_record(const_body, seen, flat_float(fx::tensor::bp_old(2, 0)));

    fx::runlist::RecordSpec konst;
    konst.key = "Const";
    konst.header.id = 10;
    konst.body = const_body.data();
    fx::runlist::RecordSpec check;
    check.key = "Check@t*2";
    check.list = 0;
    check.header.id = 11;
    fx::graph::WordStream io;
    fx::op::StreamState io_state;
    fx::op::TypicalIoSpec t;
    t.inputs = {1, 2}; // the graph input, then the constant
    fx::op::typical_io(io, io_state, t);
    check.body = io.data();
    spec.records = {konst, check};
    spec.listless = 1;
    return pickle(spec);
}

kestrel_nn_tensordef check_input(float (&data)[4]) {
    kestrel_nn_tensordef in{};
    in.dims[0] = in.dims[1] = in.dims[2] = 1;
    in.dims[3] = 4;
    in.rank = 4;
    in.data = data;
    in.data_len = sizeof data;
    return in;
}

} // namespace fx::pickle
