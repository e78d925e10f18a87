/*
 * Builds a graph that runs a quantized 3 x 3 x 3 convolution over a sparse point cloud. Float
 * coordinates become integer keys and then a hash table, which steers both the scatter of the
 * features into slots and the building of per-slot offsets; the convolution reads both, and its
 * result is spread over a dense float grid. With gather_tap at 0 or more, the chain ends instead
 * at the rows gathered for one kernel tap. Nodes name constants by list position and other nodes
 * by index, so the order of both lists matters.
 */
#include "support/sparse_conv_chain.h"

#include <cstdint>
#include <string>
#include <vector>

#include "support/chain_graph.h"
#include "support/op_tester.h"

namespace fx::sparse {

using Dims = std::vector<std::uint32_t>;
using Words = std::vector<std::int32_t>;
using fx::TensorArg;
using fx::chain::Node;
using fx::chain::Ref;

// The shapes below call for 27 * CI * OC weight bytes, with the output channel varying fastest,
// and OC bias bytes.
fx::graph::WordStream sparse_conv_chain(const ChainSpec &c, const std::vector<std::uint8_t> &weights,
                                        const std::vector<std::uint8_t> &bias) {
    const auto fi = [](Dims d, Words v) { return TensorArg("fi", std::move(d)).data(v); };
    // Ref::constant() takes positions in this list, so inserting an entry shifts every later
    // reference, including the scalars the tap branch appends.
    const std::vector<TensorArg> consts = {
        TensorArg("ni", {}).data(Words{0}),                      // 0: SquashCoords' unused scalar
        TensorArg("s5", {1, c.Z, c.Y, c.X, c.CI}),               // 1: the cloud's grid
        TensorArg("ni", {}).data(Words{std::int32_t(c.points)}), // 2: point count
        TensorArg("s4", {1, c.Z, c.Y, c.X}),                     // 3: input shape
        TensorArg("s4", {3, 3, 3, 1}),                           // 4: kernel shape
        fi({1, 1, 1, 3}, {c.stride, c.stride, c.stride}),        // 5: stride
        fi({1, 1, 3, 1}, {c.pad, c.pad, c.pad}),                 // 6: padding
        fi({1, 1, 1, 3}, {1, 1, 1}),                             // 7: dilation
        TensorArg("s4", {1, c.OZ, c.OY, c.OX}),                  // 8: output shape
        fi({1, 1, 1, 1}, {c.submanifold ? 1 : 0}),               // 9: submanifold flag
        TensorArg("f5B", {3, 3, 3, c.CI, c.OC}).quant(c.w_scale, c.w_offset).data(weights), // 10
        TensorArg("fB", {1, 1, 1, c.OC}).quant(c.out_scale, 0).data(bias),                  // 11
    };
    std::vector<Node> nodes;
    // Returns the index of the new node for use in Ref::node(), so a node has to be added before
    // those that read it.
    const auto add = [&](Node n) {
        nodes.push_back(std::move(n));
        return std::uint32_t(nodes.size() - 1);
    };
    const std::uint32_t feat = add(
        {"Quantize@fB.ff", TensorArg("fB", {1, 1, c.points, c.CI}).quant(c.in_scale, c.in_offset), {Ref::input(1)}});
    // The graph's inputs are floats: the coordinates enter as exact float values and become Int32.
    const std::uint32_t coords_int = add({"Cast@t*2", TensorArg("fi", {1, 1, c.points, 4}), {Ref::input(0)}});
    const std::uint32_t keys = add({"SquashCoords@fi*2.ni.t",
                                    TensorArg("fi", {1, 1, 1, c.points}),
                                    {Ref::node(coords_int), Ref::constant(0), Ref::constant(1)}});
    // Besides the table, this node yields two extra outputs. Ref::node(table, 1) below picks the
    // first of them, the one-element Int32 tensor.
    const std::uint32_t table = add({"HashFromCoords@Fi.fi.Fi.fi.ni",
                                     TensorArg("Fi", {1, 1, 1, c.slots}),
                                     {Ref::node(keys), Ref::constant(2)},
                                     false,
                                     1,
                                     {TensorArg("fi", {1, 1, 1, 1}), TensorArg("Fi", {1, 1, 1, 32})}});
    // A submanifold convolution has its output sites exactly where the input points are, so the
    // input table serves for both. Otherwise a second table of the same slot count is generated
    // from the shapes, stride, padding and dilation.
    std::uint32_t sites = table;
    if (!c.submanifold)
        sites = add({"GenHashTable@Fi.fi.Fi*2.t*6",
                     TensorArg("Fi", {1, 1, 1, c.slots}),
                     {Ref::node(table), Ref::constant(3), Ref::constant(4), Ref::constant(5), Ref::constant(6),
                      Ref::constant(7), Ref::constant(8)},
                     false,
                     1,
                     {TensorArg("fi", {1, 1, 1, 1}), TensorArg("Fi", {1, 1, 1, 1})}});
    // The filter is built from the input table even when sites is a different one, since the
    // neighbours to look up are input points.
    const std::uint32_t bloom = add({"GenBloom@Fi*2", TensorArg("Fi", {1, 1, 1, c.bloom_words}), {Ref::node(table)}});
    // The offset builder reads the site table and the filter from main memory: copied word for word.
    const std::uint32_t sites_main =
        add({"flat_from_vtcm@fi.Fi.", TensorArg("fi", {1, 1, 1, c.slots}), {Ref::node(sites)}});
    const std::uint32_t bloom_main =
        add({"flat_from_vtcm@fi.Fi.", TensorArg("fi", {1, 1, 1, c.bloom_words}), {Ref::node(bloom)}});
    // Each output slot gets a row of 32 entries, wide enough for the 27 taps of the kernel. The
    // output sites come from sites_main, while table and its second output serve to find the input
    // points.
    const std::uint32_t offsets = add(
        {"GenConvOffsets@Fi*2.t.fi*2.Fi.fi.t*5.fi",
         TensorArg("Fi", {1, 1, c.slots, 32}),
         {Ref::constant(3), Ref::node(sites_main), Ref::node(bloom_main), Ref::node(table), Ref::node(table, 1),
          Ref::constant(4), Ref::constant(5), Ref::constant(6), Ref::constant(7), Ref::constant(8), Ref::constant(9)},
         false,
         1,
         {TensorArg("Fi", {1, 1, 1, 1})}});
    // Puts each point's features in the row of its hash slot, so that offsets found through the
    // same table address the right rows. It reuses the input quantization because the values only
    // move.
    const std::uint32_t slotted =
        add({"SparseData_Scatter@FB.Fi.fi.fB.ni.Fi.fi",
             TensorArg("FB", {1, 1, c.slots, c.CI}).quant(c.in_scale, c.in_offset),
             {Ref::node(keys), Ref::node(feat), Ref::constant(2), Ref::node(table), Ref::node(table, 1)},
             false,
             1,
             {TensorArg("Fi", {1, 1, 1, 32})}});
    // A negative gather_tap selects the full convolution further down.
    if (c.gather_tap >= 0) {
        const std::int32_t t = c.gather_tap;
        const auto scalar = [](std::int32_t v) { return TensorArg("ni", {}).data(Words{v}); };
        std::vector<TensorArg> more = consts;
        // Splits the tap into three base-3 kernel coordinates, slowest first: tap 14 gives 1, 1,
        // 2, as 1 * 9 + 1 * 3 + 2 = 14. They land at positions 12 to 14 because the copy keeps all
        // twelve shared constants, even the weights and bias this branch does not read.
        for (const std::int32_t k : {t / 9, t / 3 % 3, t % 3})
            more.push_back(scalar(k));
        // Takes the same operands as the full offset builder plus the three coordinates, and
        // yields one offset per slot instead of a row of 32.
        const std::uint32_t column =
            add({"GenConvOffsetsSplit@Fi.fi.t.fi*2.Fi.fi.t*5.fi.ni*3",
                 TensorArg("Fi", {1, 1, c.slots, 1}),
                 {Ref::constant(3), Ref::node(sites_main), Ref::node(bloom_main), Ref::node(table), Ref::node(table, 1),
                  Ref::constant(4), Ref::constant(5), Ref::constant(6), Ref::constant(7), Ref::constant(8),
                  Ref::constant(9), Ref::constant(12), Ref::constant(13), Ref::constant(14)},
                 false,
                 1,
                 {TensorArg("fi", {1, 1, 1, 1})}});
        const std::uint32_t column_main =
            add({"flat_from_vtcm@fi.Fi.", TensorArg("fi", {1, 1, c.slots, 1}), {Ref::node(column)}});
        // Gathers one row of CI input channels per slot as the offset column directs, so the
        // result keeps the shape and quantization of the slotted features.
        const std::uint32_t rows = add({"SparseConvDataAlignLTGE128@FB*2.fi",
                                        TensorArg("FB", {1, 1, c.slots, c.CI}).quant(c.in_scale, c.in_offset),
                                        {Ref::node(slotted), Ref::node(column_main)}});
        const std::uint32_t rows_main = add({"flat_from_vtcm@fB.FB.",
                                             TensorArg("fB", {1, 1, c.slots, c.CI}).quant(c.in_scale, c.in_offset),
                                             {Ref::node(rows)}});
        add({"Dequantize@ff.fB", TensorArg("ff", {1, 1, c.slots, c.CI}), {Ref::node(rows_main)}});
        return fx::chain::dag({TensorArg("ff", {1, 1, c.points, 4}), TensorArg("ff", {1, 1, c.points, c.CI})}, more,
                              nodes);
    }
    // The 16-bit result has the same scale and zero offset as the bias and the 8-bit tensors after
    // it, so no later step changes the scale.
    const std::uint32_t conv = add({"DoSparseConv.tcm@FH.FB.Fi.f5B.fB",
                                    TensorArg("FH", {1, 1, c.slots, c.OC}).quant(c.out_scale, 0),
                                    {Ref::node(slotted), Ref::node(offsets), Ref::constant(10), Ref::constant(11)}});
    const std::uint32_t narrow =
        add({"Bit16to8@FB.FH", TensorArg("FB", {1, 1, c.slots, c.OC}).quant(c.out_scale, 0), {Ref::node(conv)}});
    // Rows are still in slot order here. The sites table tells which grid cell each belongs to, so
    // it must be the table the offsets were built for. Depth takes the first dimension.
    const std::uint32_t dense = add({"SparseToDense@fB.Fi.FB",
                                     TensorArg("fB", {c.OZ, c.OY, c.OX, c.OC}).quant(c.out_scale, 0),
                                     {Ref::node(sites), Ref::node(narrow)}});
    add({"Dequantize@ff.fB", TensorArg("ff", {c.OZ, c.OY, c.OX, c.OC}), {Ref::node(dense)}});

    // Both branches declare the same two float inputs in the same order, coordinates and then
    // features, so a caller can feed either graph alike.
    return fx::chain::dag({TensorArg("ff", {1, 1, c.points, 4}), TensorArg("ff", {1, 1, c.points, c.CI})}, consts,
                          nodes);
}

} // namespace fx::sparse
