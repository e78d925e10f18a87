// A serialized graph whose header asks for no VTCM at all (no TCM tensors): it restores through the C
// interface, runs beside graphs that do use VTCM, and its grant is given back once the graph and
// its environment let go of it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/crm.h"
#include "nyra/kestrel_nn.h"
#include "support/check_graph.h"
#include "support/graph_writer.h"
#include "support/log_capture.h"

namespace {

constexpr float kExpected[4] = {1.5f, -2.0f, 0.25f, 8.0f};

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
    kestrel_nn_tensordef in = fx::pickle::check_input(data);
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

    const std::uint32_t none = restore(env, fx::pickle::check_graph(kExpected, 0));
    ASSERT_NE(none, 0u) << log.all();
    EXPECT_EQ(host::crm_record().last_acquire_attr.vtcm_size, 0u);
    const unsigned granted = granted_context(log, 0);
    EXPECT_NE(granted, 0u) << log.all();
    expect_checks(env, none);

    // A graph that does use VTCM, in the same environment: both run, each in turn.
    const std::uint32_t some = restore(env, fx::pickle::check_graph(kExpected, 16));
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
