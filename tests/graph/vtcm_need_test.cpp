// A serialized graph whose header asks for no VTCM at all (no TCM tensors): it restores through the C
// interface, runs beside graphs that do use VTCM, and gives its grant back when it is deleted.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/crm.h"
#include "nyra/kestrel_nn.h"
#include "support/graph_writer.h"
#include "support/layout_writer.h"
#include "support/log_capture.h"
#include "support/pickle_writer.h"

namespace {

constexpr float kExpected[4] = {1.5f, -2.0f, 0.25f, 8.0f};

// A flat float tensor [1,1,1,4] with the given block pointer.
fx::op::TensorSpec flat_float(std::vector<std::uint32_t> block_pointer) {
    fx::layout::LayoutRecordSpec l;
    l.shape = fx::tensor::plain_shape({1, 1, 1, 4});
    l.block_pointer = std::move(block_pointer);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{"ff", w.data(), false};
}

// A Check of the graph input against a constant; vtcm_units is the header's VTCM need in 256-byte units,
// and the TCM pool is that large.
fx::graph::WordStream check_graph(std::uint32_t vtcm_units) {
    fx::pickle::PickleSpec spec;
    spec.header.values[1] = vtcm_units;
    spec.pools.pools = {{vtcm_units * 256, 2048, fx::tensor::kClassTcm, {}}};
    fx::tensor::PoolSpec consts;
    consts.size = 256;
    consts.flags = fx::tensor::kClassConst;
    consts.data.resize(sizeof kExpected);
    std::memcpy(consts.data.data(), kExpected, sizeof kExpected);
    spec.pools.pools.push_back(consts);
    spec.inputs.push_back(flat_float(fx::tensor::bp_old_null()));

    // The constant's record as the reader sees it, after the input introduced "ff"; pools count from 1.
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
    check.header.id = 11;
    fx::graph::WordStream io;
    fx::op::StreamState io_state;
    fx::op::TypicalIoSpec t;
    t.inputs = {1, 2};
    fx::op::typical_io(io, io_state, t);
    check.body = io.data();
    spec.records = {konst, check};
    spec.listless = 1;
    return fx::pickle::pickle(spec);
}

std::uint32_t restore(std::uint64_t env, const fx::graph::WordStream &s) {
    const fx::graph::ExactBuffer buf(s);
    std::uint32_t graph = 0;
    EXPECT_EQ(kestrel_nn_deserialize(env, &graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                                     nullptr, 0),
              0);
    return graph;
}

// The Check's status for an input equal to the constant, then for one that differs.
void expect_checks(std::uint64_t env, std::uint32_t graph) {
    float data[4];
    std::memcpy(data, kExpected, sizeof data);
    kestrel_nn_tensordef in{};
    in.dims[0] = in.dims[1] = in.dims[2] = 1;
    in.dims[3] = 4;
    in.rank = 4;
    in.data = data;
    in.data_len = sizeof data;
    EXPECT_EQ(kestrel_nn_execute(env, graph, &in, 1, nullptr, 0), 0);
    data[1] = 2.0f;
    EXPECT_EQ(kestrel_nn_execute(env, graph, &in, 1, nullptr, 0), 3);
}

// The context of the grant of `size` bytes that the log reports, 0 when none.
unsigned granted_context(const support::LogCapture &log, unsigned size) {
    for (const std::string &line : log.lines()) {
        unsigned got = 0, ctx = 0;
        if (std::sscanf(line.c_str(), "os_ostra:664:VTCM request: size=%u, ctx=0x%x", &got, &ctx) == 2 && got == size)
            return ctx;
    }
    return 0;
}

std::string release_line(unsigned ctx) {
    char text[96];
    std::snprintf(text, sizeof text, "os_ostra:687:VTCM release:  ctx=%x, result=0\n", ctx);
    return text;
}

TEST(VtcmNeed, AGraphThatNeedsNoVtcmRestoresRunsAndGivesItsGrantBack) {
    host::crm_reset();
    support::LogCapture log(3);
    std::uint64_t env = 0;
    ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &env), 0);

    const std::uint32_t none = restore(env, check_graph(0));
    ASSERT_NE(none, 0u) << log.all();
    EXPECT_EQ(host::crm_record().last_acquire_attr.vtcm_size, 0u);
    const unsigned granted = granted_context(log, 0);
    EXPECT_NE(granted, 0u) << log.all();
    expect_checks(env, none);

    // A graph that does use VTCM, in the same environment: both run, each in turn.
    const std::uint32_t some = restore(env, check_graph(16));
    ASSERT_NE(some, 0u) << log.all();
    expect_checks(env, some);
    expect_checks(env, none);

    EXPECT_EQ(kestrel_nn_delete(env, none), 0);
    expect_checks(env, some);
    EXPECT_EQ(kestrel_nn_delete(env, some), 0);
    EXPECT_EQ(kestrel_nn_close(env), 0);
    // The zero grant was released, and only once: a second release would have found no context.
    EXPECT_TRUE(log.contains(release_line(granted))) << log.all();
    EXPECT_EQ(log.all().find("Failed to release context"), std::string::npos) << log.all();
    EXPECT_EQ(compute_resource_release(granted), host::kCrmErrBadContext);
    host::crm_reset();
}

} // namespace
