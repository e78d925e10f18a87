// Two in-process cores, each an environment of its own, restore their pickles from one composed
// multi-core barrel. The restore registers every core's mailbox from the metadata; core 0 fills a block of
// its VTCM from a constant pool, sends it into core 1's mailbox and rings core 1's data doorbell; core 1
// announces readiness and waits for the data; what lands in core 1's mailbox is the constant core 0 sent.
// The host has one VTCM, which a run holds throughout, so the cores run one after the other: the sender
// does not wait for the readiness, which a real core 0 would.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/mc_shm.h"
#include "nyra/kestrel_nn.h"
#include "support/pickle_writer.h"

namespace {

constexpr std::uint32_t kTcm = 0x400;   // source of the send in core 0's VTCM
constexpr std::uint32_t kLanding = 256; // where the data lands in core 1's mailbox
constexpr std::uint32_t kBytes = 256;
constexpr std::uint32_t kReadyBell = 2; // core 1 -> core 0: ready
constexpr std::uint32_t kDataBell = 1;  // core 0 -> core 1: data posted

using fx::runlist::record;

std::vector<std::uint8_t> payload() {
    std::vector<std::uint8_t> v(kBytes);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
    return v;
}

// Core 0: fill kBytes of pool 2 into its VTCM at kTcm (tag 1), wait for that transfer, then send them to
// MC ID 1, posting the data doorbell.
fx::graph::WordStream sender() {
    fx::pickle::PickleSpec p;
    p.pools.pools.push_back({kBytes, 256, fx::tensor::kClassConst, payload()});
    const std::vector<std::uint32_t> fill{24, 1, 1, 1u | 2u << 16, 0, kTcm, kBytes};
    const std::vector<std::uint32_t> block{0, 1, 1, 1, kLanding, kTcm, kBytes, 1, kDataBell};
    std::vector<std::uint32_t> send{static_cast<std::uint32_t>(4 * block.size())};
    send.insert(send.end(), block.begin(), block.end());
    p.records = {record("@Fill", 10, fill), record("@DmaCheckpointWait", 11, {1}), record("@McSend", 12, send)};
    return fx::pickle::pickle(p);
}

// Core 1: announce readiness to MC ID 0, then wait for the data doorbell.
fx::graph::WordStream receiver() {
    fx::pickle::PickleSpec p;
    p.records = {record("@McRecvRdy", 20, {kReadyBell, 1}), record("@McRecvDone", 21, {kDataBell})};
    return fx::pickle::pickle(p);
}

struct Core {
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    int restored = -1;
    int executed = -1;
};

TEST(McBarrel, TwoCoresRestoreTheirPicklesAndExchangeABuffer) {
    host::mc_mailbox_reset();
    const std::vector<std::uint32_t> meta =
        fx::pickle::mc_metadata({fx::pickle::mc_item('M'), fx::pickle::mc_item('O', 1), fx::pickle::mc_item('O', 3)});
    const fx::graph::WordStream barrel = fx::pickle::core_barrel({sender(), receiver()}, meta);
    const fx::graph::ExactBuffer buf(barrel);

    Core cores[2];
    for (std::uint32_t k = 0; k < 2; ++k) {
        ASSERT_EQ(kestrel_nn_open("&kesnn_workers=0", &cores[k].env), 0);
        ASSERT_EQ(kestrel_nn_set_mc_info(cores[k].env, 1, k, 2, 0), 0);
        cores[k].restored =
            kestrel_nn_deserialize(cores[k].env, &cores[k].graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()),
                                   static_cast<std::uint32_t>(buf.length()), nullptr, 0);
        ASSERT_EQ(cores[k].restored, 0) << k;
    }
    for (Core &c : cores)
        c.executed = kestrel_nn_execute(c.env, c.graph, nullptr, 0, nullptr, 0);
    EXPECT_EQ(cores[0].executed, 0);
    EXPECT_EQ(cores[1].executed, 0);

    const std::vector<std::uint8_t> sent = payload();
    const auto *landed = reinterpret_cast<const std::uint8_t *>(host::mc_mailbox(1)) + kLanding;
    EXPECT_EQ(std::vector<std::uint8_t>(landed, landed + kBytes), sent);
    EXPECT_EQ(host::mc_mailbox(1)[kDataBell], 1u);
    EXPECT_EQ(host::mc_mailbox(0)[kReadyBell], 1u);

    for (Core &c : cores) {
        kestrel_nn_delete(c.env, c.graph);
        kestrel_nn_close(c.env);
    }
    host::mc_mailbox_reset();
}

} // namespace
