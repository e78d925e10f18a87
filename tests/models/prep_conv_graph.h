#ifndef TESTS_SUPPORT_PREP_CONV_GRAPH_H
#define TESTS_SUPPORT_PREP_CONV_GRAPH_H

// A composed graph whose 8-bit matrix-unit convolution reads weights that the graph's own nodes prepare from
// stored constants (compressed codes, codebooks, scales, grouped weights): the caller's u8 image is brought into
// a crouton tensor in TCM, the chain of preparation nodes runs over the constants (each node taking constants
// and earlier nodes' outputs; the last one's output is the TCM weight tensor), the convolution converts with
// the case's flag word and requantization, and its codes come back as the graph's u8 output. Nodes may run
// as 2 to 4 slices (the graph is then restored with self-slicing on).

#include <cstdint>
#include <string>
#include <vector>

#include "models/conv_model.h"
#include "support/graph_writer.h"
#include "support/op_tester.h"

namespace fx::conv {

struct PrepConvCase {
    std::string weights = "Xpb"; // the TCM weight code the convolution reads
    unsigned f = 3, din = 32, dout = 32;
    unsigned out_h = 4, out_w = 9;
    std::uint32_t flag_word = 0; // the convolution's weight-format flag word (group width in bits 8-12)

    std::vector<std::uint32_t> in_dims() const { return {1, out_h + f - 1, out_w + f - 1, din}; }
    std::vector<std::uint32_t> out_dims() const { return {1, out_h, out_w, dout}; }
};

struct PrepRef {
    bool node = false;
    std::uint32_t index = 0;
    static PrepRef constant(std::uint32_t k) { return {false, k}; }
    static PrepRef node_out(std::uint32_t k) { return {true, k}; }
};
struct PrepNode {
    std::string key;
    std::vector<PrepRef> in;
    fx::TensorArg out;
    std::uint32_t slices = 1;
};

fx::graph::WordStream prep_conv_graph(const PrepConvCase &c, const Requant &rq,
                                      const std::vector<fx::TensorArg> &consts, const std::vector<PrepNode> &nodes);

// Restores the graph (self-slicing on), runs it once on the u8 image and deletes it: the output codes, or
// the failures through the test (the output then all 0xEE).
std::vector<std::uint8_t> run_prep_conv(const fx::graph::WordStream &stream, const PrepConvCase &c,
                                        const std::vector<std::uint8_t> &image, bool workers = false);

} // namespace fx::conv

#endif
