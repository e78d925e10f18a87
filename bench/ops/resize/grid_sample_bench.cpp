// Grid sampling and glimpses through the operators, single-threaded and shared out over the environment's vector
// workers (the sampling forms by grid steps, the glimpses by images; beside a memcpy split the same way), each beside
// the float reference operator on the same shape and a memcpy moving the bytes it reads and writes (the ratios of a row
// to these two are read off the same run): bilinear and nearest sampling of a 1x64x64x32 u8 image by a 1x64x64x2 grid,
// the short-depth form on a 1x128x128x3 TCM image, the index-table form on a 1x128x128x8 TCM image, the 16-bit
// volumetric form on a 16x32x32x8 volume, fp16 bilinear and nearest on 64x64x32, and 32x32 glimpses from eight
// 1x64x64x32 u8 images, half of them reaching outside (and fp16 crouton ones). Debian's XNNPACK has neither operator:
// its bilinear resize of a 48x48 image to 64x64 (u8 and fp16, 32 and 3 channels) stands beside the bilinear rows
// as the resize-like peer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "bench_memcpy.h"
#include "bench_operator.h"
#include "bench_targets.h"
#include "gridsample/gridsample.h"
#include "kxn/float16.h"
#include "support/grid_sample_writer.h"
#include "support/op_tester.h"

#ifdef NYRA_BENCH_XNNPACK
#include "bench_xnn.h"
#endif

namespace {

namespace grid = fx::grid;
using Dims = std::vector<std::uint32_t>;

// Multiplies in std::size_t, so the product is not cut to the 32 bits of the extents. An empty
// shape gives 1, as for a scalar.
std::size_t count(const Dims &d) {
    std::size_t n = 1;
    for (auto x : d)
        n *= x;
    return n;
}

// The bound is inclusive: codes run from 0 to top, and top must stay below the largest unsigned
// value, since top + 1 would wrap to 0 and the modulo would divide by zero. The fixed seed gives a
// kernel row and its reference row the same input on every run.
template <typename T> std::vector<T> random_codes(std::size_t n, unsigned top, unsigned seed) {
    std::mt19937 g(seed);
    std::vector<T> v(n);
    for (auto &x : v)
        x = T(g() % (top + 1));
    return v;
}

fx::TensorArg scalar_f(float v) {
    return fx::TensorArg("ff", {1, 1, 1, 1}).data<float>({v});
}
fx::TensorArg scalar_i(std::int32_t v) {
    return fx::TensorArg("fi", {1, 1, 1, 1}).data<std::int32_t>({v});
}
// The last extent is taken from the vector, so a table that grows or shrinks needs no shape change
// in the callers.
fx::TensorArg words(const std::vector<std::int32_t> &w) {
    return fx::TensorArg("fi", {1, 1, 1, std::uint32_t(w.size())}).data(w);
}

// An 8-bit (or 16-bit) image sampled by a grid of its element type, bilinear or nearest, reflection padding.
void BM_grid_codes(benchmark::State &state, const char *op, const char *code, Dims in, Dims g, bool nearest,
                   bool workers = false) {
    // The second letter of the type code alone decides the element width: "fH" is 16-bit, while
    // "fB" and "FB" are 8-bit. The random range, the grid's quantization and the last argument of
    // block_words all follow from this flag.
    const bool sixteen = code[1] == 'H';
    const unsigned top = sixteen ? 65535 : 255;
    // Read as (code - offset) * scale, 8-bit grid codes span -1.1 at code 0 to about 1.09 at code
    // 255. That is a little beyond the -1 to 1 that covers the image, so some positions fall
    // outside and the reflection has work to do.
    const double gs = sixteen ? 1.1 / 32768 : 1.1 / 128, go = sixteen ? 32768 : 128;
    fx::OpTester t(op);
    // Batch, height and width come from the grid, the depth from the image. Sampling {1, 64, 64,
    // 32} by {1, 64, 64, 2} gives {1, 64, 64, 32}.
    const Dims od = {g[0], g[1], g[2], in[3]};
    // Picks the vector's element type to match the type code. The image and the grid are drawn
    // with different seeds, so positions do not follow pixel values.
    const auto arg = [&](const Dims &d, unsigned seed) {
        fx::TensorArg a(code, d);
        if (sixteen) return a.data(random_codes<std::uint16_t>(count(d), top, seed));
        return a.data(random_codes<std::uint8_t>(count(d), top, seed));
    };
    // The output has the image's scale and offset, so a blend of image codes is already in output
    // codes.
    t.output(fx::TensorArg(code, od).quant(0.05f, 3))
        .param(arg(in, 1).quant(0.05f, 3))
        .param(arg(g, 2).quant(float(gs), std::int32_t(go)))
        .param(scalar_f(0));
    // The parameter list has to match the operator string. The forms ending in fi*4 take four
    // integer tensors: this 0, the padding, the lane table and the block words. The nearest forms
    // end in fi*3 and lack the first.
    if (!nearest) t.param(scalar_i(0));
    // block_words gets extent 2 of the image before extent 1, the reverse of their order in Dims.
    // The images registered here are square, so a swap would not show in the rows.
    t.param(scalar_i(grid::kReflection))
        .param(words(grid::lane_table()))
        .param(words(grid::block_words(in[2], in[1], false, grid::kReflection, gs, go, sixteen ? 16 : 8)));
    if (time_operator(state, t, workers))
        state.SetBytesProcessed(std::int64_t(state.iterations()) * (count(od) + count(g)));
}

// The float reference operator on the same shapes.
void BM_grid_reference(benchmark::State &state, Dims in, Dims g, int mode) {
    // Values run from -1000/900 to 1000/900, about -1.11 to 1.11, close to the span of the
    // quantized grids. The cast to int comes before the subtraction because the generator's result
    // is unsigned, and a small draw minus 1000 would otherwise wrap to a huge number.
    std::vector<float> grid_values(count(g));
    std::mt19937 r(3);
    for (auto &v : grid_values)
        v = float(int(r() % 2001) - 1000) / 900.0f;
    fx::OpTester t("GridSample@t*4.fi*2");
    t.output(fx::TensorArg("ff", {g[0], g[1], g[2], in[3]}))
        .param(fx::TensorArg("ff", in).data(std::vector<float>(count(in), 1.5f)))
        .param(fx::TensorArg("ff", g).data(grid_values))
        .param(scalar_f(0))
        .param(scalar_i(mode))
        .param(scalar_i(grid::kReflection));
    // Runs with workers off for each reference row, so a row of the workers kind compares with a
    // reference on one thread.
    time_operator(state, t, false);
}

// The table holds one index per output pixel into the 128 * 128 = 16384 pixels of the image. Draws
// cover -250 to 16633, so 500 of the 16884 possible values, about 3 percent, lie outside the
// image, half of them below 0 and half from 16384 up.
void BM_index_table(benchmark::State &state) {
    const Dims in = {1, 128, 128, 8}, tab = {1, 128, 128, 1};
    std::vector<std::int32_t> idx(count(tab));
    std::mt19937 r(4);
    for (auto &v : idx)
        v = std::int32_t(r() % (128 * 128 + 500)) - 250;
    fx::OpTester t("GridSample.nearest.static.opt@FB*2.fi");
    t.output(fx::TensorArg("FB", in).quant(0.05f, 3))
        .param(fx::TensorArg("FB", in).quant(0.05f, 3).data(random_codes<std::uint8_t>(count(in), 255, 5)))
        .param(fx::TensorArg("fi", tab).data(idx));
    // Counts the image-sized read and the write of one byte per element, 2 * 131072 = 262144 bytes
    // per iteration. The index table's own bytes are left out.
    if (time_operator(state, t, false)) state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * count(in));
}

// The operator and the type code are separate defaults, but they belong together: a caller that
// changes the form, as the one-channel row does, has to pass both along with C.
void BM_volume(benchmark::State &state, bool workers, unsigned C = 8,
               const char *op = "GridSample5D.reduced.u16@fH*3.t.fi*4", const char *code = "fH") {
    // The four extents are depth, height, width and channels, with no batch extent. The grid has
    // the volume's 16 x 32 x 32 positions with three coordinates each, which is why the output can
    // reuse the shape of the input.
    const Dims in = {16, 32, 32, C}, g = {16, 32, 32, 3};
    fx::OpTester t(op);
    t.output(fx::TensorArg(code, in).quant(0.001f, 1000))
        .param(fx::TensorArg(code, in).quant(0.001f, 1000).data(random_codes<std::uint16_t>(count(in), 65535, 6)))
        .param(fx::TensorArg(code, g).quant(1.1f / 32768, 32768).data(random_codes<std::uint16_t>(count(g), 65535, 7)))
        .param(scalar_f(0))
        .param(scalar_i(0))
        .param(scalar_i(grid::kBorder))
        .param(scalar_i(0))
        .param(words(grid::block3_words(32, 32, 16, false, grid::kBorder, 1.1 / 32768, 32768)));
    // Two bytes for each code of the volume and the grid: 2 * (131072 + 49152) = 360448 for C = 8.
    if (time_operator(state, t, workers))
        state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * (count(in) + count(g)));
}

// The grid has the image's 64 x 64 positions, so input and output share one shape and only D
// varies between rows.
void BM_grid_half(benchmark::State &state, const char *op, bool nearest, bool workers, unsigned D = 32) {
    const Dims in = {1, 64, 64, D}, g = {1, 64, 64, 2};
    // Image values are multiples of 1/16 from -6.25 to 6.1875, which fp16 holds exactly. Grid
    // values reach about 1.11 on either side of zero and are rounded to fp16, so some samples fall
    // outside the image and meet the zero padding.
    std::vector<Float16> img(count(in)), gv(count(g));
    std::mt19937 r(8);
    for (auto &v : img)
        v = Float16(float(int(r() % 200) - 100) / 16.0f);
    for (auto &v : gv)
        v = Float16(float(int(r() % 2001) - 1000) / 900.0f);
    fx::OpTester t(op);
    t.output(fx::TensorArg("fe", in)).param(fx::TensorArg("fe", in).data(img)).param(fx::TensorArg("fe", g).data(gv));
    // The parameters go on in steps because the order is positional: the bilinear form has an
    // extra integer scalar between the fill value and the padding, and the nearest form has none.
    t.param(scalar_f(0));
    if (!nearest) t.param(scalar_i(0));
    t.param(scalar_i(grid::kZeros)).param(words(grid::lane_table())).param(words(grid::f16_block_words(64, 64, false)));
    if (time_operator(state, t, workers))
        state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * (count(in) + count(g)));
}

void BM_glimpse(benchmark::State &state, bool workers) {
    // Eight images in one batch, each giving one 32 x 32 window, so the operator can share the
    // work out by images.
    const Dims in = {8, 64, 64, 32}, od = {8, 32, 32, 32};
    // Two offsets per image. Even images get (10, 12), whose window covers 10 to 41 and 12 to 43
    // and stays within 64. Odd ones get (48, -9), covering 48 to 79 and -9 to 22, so 16 lines on
    // one axis and 9 on the other lie outside.
    std::vector<float> off;
    for (int n = 0; n < 8; ++n) {
        off.push_back(n % 2 == 0 ? 10.0f : 48.0f);
        off.push_back(n % 2 == 0 ? 12.0f : -9.0f);
    }
    fx::OpTester t("ExtractGlimpse@fB*2.fi.ff.t*3");
    t.output(fx::TensorArg("fB", od).quant(0.05f, 3))
        .param(fx::TensorArg("fB", in).quant(0.05f, 3).data(random_codes<std::uint8_t>(count(in), 255, 9)))
        .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({32, 32}))
        .param(fx::TensorArg("ff", {1, 1, 8, 2}).data(off))
        .param(scalar_f(0))
        .param(scalar_f(0))
        .param(scalar_f(1));
    // One byte read and one written per output element: 2 * 262144 = 524288 bytes. Only the
    // windows count, not the whole 64 x 64 images.
    if (time_operator(state, t, workers)) state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * count(od));
}

// The fp16 crouton glimpses: the u8 rows' eight 1x64x64x32 images and windows, zeros outside (the noise types'
// statistics walk every element of an image, as the u8 rows show).
void BM_glimpse_hf(benchmark::State &state, bool workers) {
    const Dims in = {8, 64, 64, 32}, od = {8, 32, 32, 32};
    std::vector<float> off;
    for (int n = 0; n < 8; ++n) {
        off.push_back(n % 2 == 0 ? 10.0f : 48.0f);
        off.push_back(n % 2 == 0 ? 12.0f : -9.0f);
    }
    std::vector<Float16> img(count(in));
    std::mt19937 r(9);
    for (auto &v : img)
        v = Float16(float(int(r() % 200) - 100) / 16.0f);
    fx::OpTester t("ExtractGlimpse.fp@ce*2.ff.fi.t*3");
    // The offsets come before the window size here, the reverse of BM_glimpse, as the ff.fi and
    // fi.ff in the two operator strings show. The tensors are positional, so the two lists cannot
    // be swapped.
    t.output(fx::TensorArg("ce", od))
        .param(fx::TensorArg("ce", in).data(img))
        .param(fx::TensorArg("ff", {1, 1, 8, 2}).data(off))
        .param(fx::TensorArg("fi", {1, 1, 1, 2}).data<std::int32_t>({32, 32}))
        .param(scalar_f(0))
        .param(scalar_f(0))
        .param(scalar_f(2));
    // Four bytes per output element: two read and two written for each fp16 value, 1048576 in all.
    if (time_operator(state, t, workers)) state.SetBytesProcessed(std::int64_t(state.iterations()) * 4 * count(od));
}

#ifdef NYRA_BENCH_XNNPACK
// The peer's bilinear resize of the same image size (each output pixel a blend of four input pixels, as a grid
// sample's), fp16 or u8, on one thread or (argument 0) as many as the environment has vector workers.
void BM_xnn_resize(benchmark::State &state, bool half, unsigned D) {
    // The library has to be initialized before an operator is created. Each benchmark function
    // does it for itself, because a filter may run any one of these rows alone.
    if (xnn_initialize(nullptr) != xnn_status_success) return state.SkipWithError("xnn_initialize failed");
    const std::size_t n = std::size_t(64) * 64 * D;
    // Storage is sized for fp16. The u8 run views the same memory as bytes and uses the first n of
    // the 2 * n bytes in each vector.
    std::vector<std::uint16_t> in(n), out(n);
    std::mt19937 r(60);
    // For fp16 the raw bit pattern of a bounded value is stored, so the input has no infinities or
    // NaNs. For u8 any 16 random bits make two valid pixels' bytes.
    for (auto &x : in)
        x = half ? Float16(float(int(r() % 200) - 100) / 16.0f).bits : std::uint16_t(r());
    xnn_operator_t op = nullptr;
    // The three Ds are the channel count and the input and output pixel strides, counted in
    // elements. Equal values mean the pixels are densely packed.
    const auto made = half ? xnn_create_resize_bilinear2d_nhwc_f16(D, D, D, 0, &op)
                           : xnn_create_resize_bilinear2d_nhwc_u8(D, D, D, 0, &op);
    if (made != xnn_status_success) return state.SkipWithError("xnn_create_resize_bilinear2d failed");
    // The pool is made once, outside the timed loop, and has to live until the last
    // xnn_run_operator call because the operator runs on it.
    const XnnPool pool(xnn_threads(state));
    auto *bytes_in = reinterpret_cast<const std::uint8_t *>(in.data());
    auto *bytes_out = reinterpret_cast<std::uint8_t *>(out.data());
    // Shapes and buffers are bound once, before timing, so the loop below measures the resize
    // alone. A setup call is needed before the first run.
    const auto set = half
                         ? xnn_setup_resize_bilinear2d_nhwc_f16(op, 1, 48, 48, 64, 64, in.data(), out.data(), pool.pool)
                         : xnn_setup_resize_bilinear2d_nhwc_u8(op, 1, 48, 48, 64, 64, bytes_in, bytes_out, pool.pool);
    if (set != xnn_status_success) return state.SkipWithError("xnn_setup_resize_bilinear2d failed");
    for (auto _ : state) {
        xnn_run_operator(op, pool.pool);
        benchmark::ClobberMemory();
    }
    xnn_delete_operator(op);
    // A null pool makes XNNPACK run on the calling thread, so the counter reports 1 in that case
    // whatever number was asked for.
    state.counters["threads"] = static_cast<double>(pool.pool != nullptr ? xnn_threads(state) : 1);
    // Only the output is counted here: 131072 bytes for u8 at 32 channels, twice that for fp16.
    // Compare these rows with the sampling rows by time, not by byte rate.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n * (half ? 2 : 1)));
}
// Real time is used because the pool's threads do part of the work, and the CPU time of the main
// thread would leave their share out. Argument 1 asks for a single thread, and 0 for as many as
// the vector workers.
BENCHMARK_CAPTURE(BM_xnn_resize, xnnpack_resize_48to64x32_u8, false, 32)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_xnn_resize, xnnpack_resize_48to64x32_u8_workers, false, 32)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(BM_xnn_resize, xnnpack_resize_48to64x32_fp16, true, 32)->Arg(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_xnn_resize, xnnpack_resize_48to64x32_fp16_workers, true, 32)->Arg(0)->UseRealTime();
BENCHMARK_CAPTURE(BM_xnn_resize, xnnpack_resize_48to64x3_fp16, true, 3)->Arg(1)->UseRealTime();
#endif

void BM_memcpy(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, bytes, false);
}

// The counterpart for the rows that share work over the workers. Comparing those with the unsplit
// copy would mix the gain of the threads into the ratio.
void BM_memcpy_split(benchmark::State &state, std::size_t bytes) {
    bench_memcpy_bound(state, bytes, true);
}

// The common shapes of the 64 x 64 rows. The grid's last extent is the coordinate pair of each
// output position.
const Dims kImg = {1, 64, 64, 32}, kGrid = {1, 64, 64, 2};

// After the operator and type code come the image shape, the grid shape, the nearest flag and,
// where given, the workers flag. The nearest flag has to agree with the operator string, because
// it decides how many parameters are passed.
BENCHMARK_CAPTURE(BM_grid_codes, bilinear_u8, "GridSample@fB*3.t.fi*4", "fB", kImg, kGrid, false);
BENCHMARK_CAPTURE(BM_grid_codes, nearest_u8, "GridSample.nearest@fB*3.t.fi*3", "fB", kImg, kGrid, true);
BENCHMARK_CAPTURE(BM_grid_codes, bilinear_u8_d32_form, "GridSample.d32@fB*3.t.fi*4", "fB", kImg, kGrid, false);
BENCHMARK_CAPTURE(BM_grid_codes, bilinear_u16, "GridSample@fH*3.t.fi*4", "fH", kImg, kGrid, false);
BENCHMARK_CAPTURE(BM_grid_codes, nearest_u16, "GridSample.nearest@fH*3.t.fi*3", "fH", kImg, kGrid, true);
BENCHMARK_CAPTURE(BM_grid_codes, bilinear_u8_workers, "GridSample@fB*3.t.fi*4", "fB", kImg, kGrid, false, true);
BENCHMARK_CAPTURE(BM_grid_codes, nearest_u8_workers, "GridSample.nearest@fB*3.t.fi*3", "fB", kImg, kGrid, true, true);
// 2 * (131072 + 8192) = 278528 bytes, from the image's 32 channels and the grid's 2 coordinates at
// each of 4096 positions. The unsplit u8 copy below uses the same sum.
BENCHMARK_CAPTURE(BM_memcpy_split, memcpy_64x64x32_u8_workers, 2 * (64 * 64 * 32 + 64 * 64 * 2));
BENCHMARK_CAPTURE(BM_grid_reference, bilinear_float_reference, kImg, kGrid, 0);
BENCHMARK_CAPTURE(BM_grid_reference, nearest_float_reference, kImg, kGrid, 1);
BENCHMARK_CAPTURE(BM_memcpy, memcpy_64x64x32_u8, 2 * (64 * 64 * 32 + 64 * 64 * 2));
// The commas inside the braced shapes split the macro's arguments, but the macro is variadic and
// pastes them back together in order, so the braces arrive whole.
BENCHMARK_CAPTURE(BM_grid_codes, short_depth_u8_tcm, "GridSample.shortD@FB*3.t.fi*4", "FB", Dims{1, 128, 128, 3},
                  Dims{1, 128, 128, 2}, false);
BENCHMARK_CAPTURE(BM_grid_reference, short_depth_float_reference, Dims{1, 128, 128, 3}, Dims{1, 128, 128, 2}, 0);
// The 5 is the 3 channels plus the 2 grid coordinates of each position.
BENCHMARK_CAPTURE(BM_memcpy, memcpy_128x128x3_u8, 2 * 128 * 128 * 5);
BENCHMARK(BM_index_table);
BENCHMARK_CAPTURE(BM_memcpy, memcpy_128x128x8_u8, 2 * 2 * 128 * 128 * 8);
BENCHMARK_CAPTURE(BM_volume, volume_u16, false);
BENCHMARK_CAPTURE(BM_volume, volume_u16_workers, true);
// The 11 is the 8 channels plus the 3 grid coordinates of each position, at 2 bytes per code.
BENCHMARK_CAPTURE(BM_memcpy, memcpy_16x32x32x8_u16, 2 * 2 * (16 * 32 * 32 * 11));
BENCHMARK_CAPTURE(BM_memcpy_split, memcpy_16x32x32x8_u16_workers, 2 * 2 * (16 * 32 * 32 * 11));
// The two flags after the operator are nearest, then workers. Both are bool, so a swap would
// compile and pass the wrong number of parameters to the operator.
BENCHMARK_CAPTURE(BM_grid_half, bilinear_fp16, "GridSample@fe*3.t.fi*4", false, false);
BENCHMARK_CAPTURE(BM_grid_half, nearest_fp16, "GridSample.nearest@fe*3.t.fi*3", true, false);
BENCHMARK_CAPTURE(BM_grid_half, bilinear_fp16_workers, "GridSample@fe*3.t.fi*4", false, true);
BENCHMARK_CAPTURE(BM_grid_half, nearest_fp16_workers, "GridSample.nearest@fe*3.t.fi*3", true, true);
// The 34 is the 32 channels plus the 2 grid coordinates of each position, and one factor of 2 is
// the size of an fp16 value.
BENCHMARK_CAPTURE(BM_memcpy, memcpy_64x64x32_fp16, 2 * 2 * (64 * 64 * 34));
BENCHMARK_CAPTURE(BM_memcpy_split, memcpy_64x64x32_fp16_workers, 2 * 2 * (64 * 64 * 34));
BENCHMARK_CAPTURE(BM_grid_codes, nearest_u8_d8, "GridSample.nearest@fB*3.t.fi*3", "fB", Dims{1, 64, 64, 8}, kGrid,
                  true);
BENCHMARK_CAPTURE(BM_grid_reference, nearest_d8_float_reference, Dims{1, 64, 64, 8}, kGrid, 1);
BENCHMARK_CAPTURE(BM_memcpy, memcpy_64x64x8_u8, 2 * (64 * 64 * 8 + 64 * 64 * 2));
BENCHMARK_CAPTURE(BM_volume, volume_u16_c1_tcm, false, 1, "GridSample5D.reduced.d1@FH*3.t.fi*4", "FH");
// With one channel, each position has 1 + 3 = 4 codes, so the grid outweighs the volume.
BENCHMARK_CAPTURE(BM_memcpy, memcpy_16x32x32x1_u16, 2 * 2 * (16 * 32 * 32 * 4));
BENCHMARK_CAPTURE(BM_grid_half, bilinear_fp16_d3, "GridSample@fe*3.t.fi*4", false, false, 3);
BENCHMARK_CAPTURE(BM_grid_half, nearest_fp16_d3, "GridSample.nearest@fe*3.t.fi*3", true, false, 3);
// Here 5 is again 3 channels plus 2 coordinates, now at 2 bytes each.
BENCHMARK_CAPTURE(BM_memcpy, memcpy_64x64x3_fp16, 2 * 2 * (64 * 64 * 5));
BENCHMARK_CAPTURE(BM_glimpse, glimpse_u8, false);
BENCHMARK_CAPTURE(BM_glimpse, glimpse_u8_workers, true);
BENCHMARK_CAPTURE(BM_memcpy, memcpy_glimpses_u8, 2 * 2 * 8 * 32 * 32 * 32);
BENCHMARK_CAPTURE(BM_memcpy_split, memcpy_glimpses_u8_workers, 2 * 2 * 8 * 32 * 32 * 32);
BENCHMARK_CAPTURE(BM_glimpse_hf, glimpse_fp16_crouton, false);
BENCHMARK_CAPTURE(BM_glimpse_hf, glimpse_fp16_crouton_workers, true);
BENCHMARK_CAPTURE(BM_memcpy, memcpy_glimpses_fp16, 2 * 2 * 2 * 8 * 32 * 32 * 32);

// The integer kernels alone on every target beside their references and a memcpy of the bytes they read and
// write: the 64 x 64 positions of a grid, each blending the D channels of four (volumes: eight) corners
// drawn at random from a 64 x 64 x D image; the coordinate step and the nearest rounding of as many.
constexpr unsigned kBlendPositions = 64 * 64;

// Input shared by the integer blend benchmarks, built before timing starts. Each position has a
// group of eight corner pointers and three 16-bit fractions. The planar blend reads the first four
// corners and two of the fractions, the volumetric blend all of them.
template <typename E> struct BlendCase {
    // The ~ works on a promoted int and gives -1, and the cast back to E turns that into 255 or
    // 65535. Without it random_codes would get the largest unsigned value as its top, and top + 1
    // would wrap to 0.
    explicit BlendCase(unsigned D) : D(D), img(random_codes<E>(std::size_t(kBlendPositions) * D, E(~E{0}), 10)) {
        out.resize(img.size());
        std::mt19937 r(11);
        // The pixel number is scaled by D, so each pointer starts at a channel 0 and has D
        // readable elements after it, even for the last pixel. Random places keep the reads from
        // running in order through the image.
        for (unsigned k = 0; k < kBlendPositions * 8; ++k)
            corner.push_back(img.data() + std::size_t(r() % kBlendPositions) * D);
        for (unsigned k = 0; k < kBlendPositions; ++k) {
            fx.push_back(std::uint16_t(r()));
            fy.push_back(std::uint16_t(r()));
            fz.push_back(std::uint16_t(r()));
        }
    }
    unsigned D;
    std::vector<E> img, out;
    // These point into img, so img must not be resized, and a copy of the struct would still point
    // into the original's image.
    std::vector<const E *> corner;
    std::vector<std::uint16_t> fx, fy, fz;
};

// Ref is a template parameter, so the choice between kernel and reference is settled at compile
// time and adds no branch to the timed loop.
template <typename E, bool Ref> void BM_blend(benchmark::State &state) {
    BlendCase<E> c(unsigned(state.range(0)));
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; ++k) {
            // Groups are eight pointers wide even though this blend reads four, so the stride
            // stays 8. Position 1 uses corner entries 8 to 11.
            const E *const *q = c.corner.data() + 8 * k;
            E *o = c.out.data() + std::size_t(k) * c.D;
            // This choice has to be if constexpr: the two kernels take pointers to different
            // element types, and the branch for the other width would not compile. The plain if on
            // Ref works because kernel and reference take the same arguments.
            if constexpr (sizeof(E) == 2) {
                if (Ref)
                    kxn::ref::gridsample_blend_u16(o, q[0], q[1], q[2], q[3], c.D, c.fx[k], c.fy[k]);
                else
                    gridsample_blend_u16(o, q[0], q[1], q[2], q[3], c.D, c.fx[k], c.fy[k]);
            } else {
                if (Ref)
                    kxn::ref::gridsample_blend_u8(o, q[0], q[1], q[2], q[3], c.D, c.fx[k], c.fy[k]);
                else
                    gridsample_blend_u8(o, q[0], q[1], q[2], q[3], c.D, c.fx[k], c.fy[k]);
            }
        }
        // Makes the compiler assume the output is read, so the stores of an iteration cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    // Four corners read and one result written per channel. The fractions are left out. For u8 at
    // D = 32 this is 5 * 4096 * 32 = 655360 bytes, the amount BM_blend_u8_memcpy is given for the
    // same D.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 5 * kBlendPositions * c.D * sizeof(E));
}

template <bool Ref> void BM_blend3(benchmark::State &state) {
    BlendCase<std::uint16_t> c(unsigned(state.range(0)));
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; ++k) {
            const std::uint16_t *const *q = c.corner.data() + 8 * k;
            std::uint16_t *o = c.out.data() + std::size_t(k) * c.D;
            // The eight corners go in as one pointer to their group, where the planar blend takes
            // its four as separate arguments.
            if (Ref)
                kxn::ref::gridsample_blend3_u16(o, q, c.D, c.fx[k], c.fy[k], c.fz[k]);
            else
                gridsample_blend3_u16(o, q, c.D, c.fx[k], c.fy[k], c.fz[k]);
        }
        benchmark::ClobberMemory();
    }
    // Eight corners and one result per channel at 2 bytes each, which is the 18 of the matching
    // memcpy row.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 9 * kBlendPositions * c.D * 2);
}

// Handles all 4096 positions in one call. The indices run from -50 to 149, so negative ones are
// rounded too, and the fractions cover the whole 16-bit range.
template <bool Ref> void BM_nearest_round(benchmark::State &state) {
    std::vector<std::int32_t> idx(kBlendPositions), out(kBlendPositions);
    std::vector<std::uint16_t> frac = random_codes<std::uint16_t>(kBlendPositions, 65535, 12);
    std::mt19937 r(13);
    for (auto &v : idx)
        v = std::int32_t(r() % 200) - 50;
    for (auto _ : state) {
        if (Ref)
            kxn::ref::gridsample_nearest_round(out.data(), idx.data(), frac.data(), kBlendPositions);
        else
            gridsample_nearest_round(out.data(), idx.data(), frac.data(), kBlendPositions);
        benchmark::ClobberMemory();
    }
    // Per position, a 4-byte index and a 2-byte fraction are read and a 4-byte index is written.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 10 * kBlendPositions);
}

// The coordinate step of one axis over the x codes of 64 x 64 grid pairs (stride 2), padding by the
// benchmark's argument; 16-bit codes, or 8-bit ones.
template <typename Code, bool Ref> void BM_coords(benchmark::State &state) {
    // Two codes per position, laid out as interleaved pairs. With a stride of 2 the kernel takes
    // codes 0, 2, 4 and so on, the x of each pair, and the last one read is code 8190 of 8192.
    const std::vector<Code> codes = random_codes<Code>(2 * kBlendPositions, Code(~Code{0}), 14);
    std::vector<std::int32_t> idx(kBlendPositions);
    std::vector<std::uint16_t> frac(kBlendPositions);
    // 64 pixels: the codes' whole range over 64 pixels from the centre, a reflection span of the 64 pixels.
    const kxn::gridsample_axis a{sizeof(Code) == 2 ? 1 << 21 : 1 << 14, 32 << 16, 0, 0, 512, 64 << 16, 64};
    const auto padding = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        if constexpr (sizeof(Code) == 2) {
            if (Ref)
                kxn::ref::gridsample_coords_u16(idx.data(), frac.data(), codes.data(), kBlendPositions, 2, &a, padding);
            else
                gridsample_coords_u16(idx.data(), frac.data(), codes.data(), kBlendPositions, 2, &a, padding);
        } else {
            if (Ref)
                kxn::ref::gridsample_coords_u8(idx.data(), frac.data(), codes.data(), kBlendPositions, 2, &a, padding);
            else
                gridsample_coords_u8(idx.data(), frac.data(), codes.data(), kBlendPositions, 2, &a, padding);
        }
        benchmark::ClobberMemory();
    }
    // Both codes of a pair are counted though one is used, since the stride walks over them, plus
    // 4 bytes of index and 2 of fraction written. That makes 10 bytes per position for 16-bit
    // codes and 8 for 8-bit ones, as in the memcpy rows.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (2 * sizeof(Code) + 6) * kBlendPositions);
}

// The packed blend over the 64 x 64 positions of a three-channel image, 21 positions (63 lanes) per call:
// 195 whole groups.
constexpr unsigned kPackedGroup = 63, kPackedLanes = 3 * kBlendPositions / kPackedGroup * kPackedGroup;

// Here the corners are already gathered into four packed arrays, one per corner, so a call reads
// consecutive lanes and not four scattered pixels as in BM_blend.
template <typename E, bool Ref> void BM_lanes(benchmark::State &state) {
    std::vector<E> c[4];
    for (unsigned j = 0; j < 4; ++j)
        c[j] = random_codes<E>(kPackedLanes, E(~E{0}), 20 + j);
    // There is one fraction per lane, not per position. Being random, the three channels of a
    // pixel get different weights here.
    const std::vector<std::uint16_t> fx = random_codes<std::uint16_t>(kPackedLanes, 65535, 24),
                                     fy = random_codes<std::uint16_t>(kPackedLanes, 65535, 25);
    std::vector<E> out(kPackedLanes);
    for (auto _ : state) {
        // kPackedLanes is 195 * 63 = 12285, 3 short of the 12288 channel values of the image, so
        // the last call still has a full group and none runs past the arrays.
        for (unsigned l = 0; l < kPackedLanes; l += kPackedGroup) {
            const E *q[4] = {c[0].data() + l, c[1].data() + l, c[2].data() + l, c[3].data() + l};
            if constexpr (sizeof(E) == 2) {
                if (Ref)
                    kxn::ref::gridsample_lanes_u16(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
                else
                    gridsample_lanes_u16(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
            } else {
                if (Ref)
                    kxn::ref::gridsample_lanes_u8(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
                else
                    gridsample_lanes_u8(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
            }
        }
        benchmark::ClobberMemory();
    }
    // Four corners and one result of the element's size plus two 2-byte fractions per lane: 9
    // bytes for u8, 14 for u16.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (5 * sizeof(E) + 4) * kPackedLanes);
}

// The fp16 blend of D channels per position and the fp16 nearest rule, as the integer rows above.
template <bool Ref> void BM_blend_f16(benchmark::State &state) {
    const unsigned D = unsigned(state.range(0));
    // Values are multiples of 1/64 between -15.625 and about 15.61. Their numerators stay within
    // 1000, so fp16 holds them exactly.
    std::vector<Float16> img(std::size_t(kBlendPositions) * D), out(img.size());
    std::mt19937 r(30);
    for (auto &v : img)
        v = Float16(float(int(r() % 2000) - 1000) / 64.0f);
    // Only four pointers per position here, so the timed loop steps by 4 through them, not by the
    // 8 of BlendCase.
    std::vector<const Float16 *> corner;
    std::vector<float> fx, fy;
    for (unsigned k = 0; k < kBlendPositions; ++k) {
        for (unsigned j = 0; j < 4; ++j)
            corner.push_back(img.data() + std::size_t(r() % kBlendPositions) * D);
        // Weights are float for the fp16 kernels and run from 0 to 0.999, so the full weight of 1
        // does not occur.
        fx.push_back(float(r() % 1000) / 1000);
        fy.push_back(float(r() % 1000) / 1000);
    }
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; ++k) {
            const Float16 *const *q = corner.data() + 4 * k;
            Float16 *o = out.data() + std::size_t(k) * D;
            if (Ref)
                kxn::ref::gridsample_blend_f16(o, q[0], q[1], q[2], q[3], D, fx[k], fy[k]);
            else
                gridsample_blend_f16(o, q[0], q[1], q[2], q[3], D, fx[k], fy[k]);
        }
        benchmark::ClobberMemory();
    }
    // Five fp16 values per channel, four read and one written. The two float weights of a position
    // are not counted.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 10 * kBlendPositions * D);
}

template <bool Ref> void BM_nearest_f16(benchmark::State &state) {
    std::vector<std::int32_t> idx(kBlendPositions), out(kBlendPositions);
    std::vector<float> frac(kBlendPositions);
    std::mt19937 r(31);
    for (unsigned k = 0; k < kBlendPositions; ++k) {
        idx[k] = std::int32_t(r() % 200) - 50;
        // Dividing by a power of two is exact in float, so the fraction stays in the half-open
        // range from 0 to 65535/65536 and cannot round up to 1.
        frac[k] = float(r() % 65536) / 65536;
    }
    for (auto _ : state) {
        if (Ref)
            kxn::ref::gridsample_nearest_f16(out.data(), idx.data(), frac.data(), kBlendPositions);
        else
            gridsample_nearest_f16(out.data(), idx.data(), frac.data(), kBlendPositions);
        benchmark::ClobberMemory();
    }
    // A 4-byte index and a 4-byte float fraction read, a 4-byte index written.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 12 * kBlendPositions);
}

// The packed fp16 and volumetric blends over the 64 x 64 positions of a three-channel image, 21 positions (63
// lanes) per call, as the integer lane rows.
template <bool Ref> void BM_lanes_f16(benchmark::State &state) {
    std::vector<Float16> c[4];
    std::mt19937 r(32);
    // Filled one corner after another from a single generator, so the four arrays differ without
    // separate seeds.
    for (auto &row : c)
        for (unsigned l = 0; l < kPackedLanes; ++l)
            row.push_back(Float16(float(int(r() % 2000) - 1000) / 64.0f));
    std::vector<float> fx(kPackedLanes), fy(kPackedLanes);
    for (unsigned l = 0; l < kPackedLanes; ++l) {
        fx[l] = float(r() % 1000) / 1000;
        fy[l] = float(r() % 1000) / 1000;
    }
    std::vector<Float16> out(kPackedLanes);
    for (auto _ : state) {
        for (unsigned l = 0; l < kPackedLanes; l += kPackedGroup) {
            const Float16 *q[4] = {c[0].data() + l, c[1].data() + l, c[2].data() + l, c[3].data() + l};
            if (Ref)
                kxn::ref::gridsample_lanes_f16(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
            else
                gridsample_lanes_f16(out.data() + l, q, fx.data() + l, fy.data() + l, kPackedGroup);
        }
        benchmark::ClobberMemory();
    }
    // Five fp16 values make 10 bytes per lane, and the two float fractions add 8.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 18 * kPackedLanes);
}

// The volumetric form of the packed blend: eight corner arrays and a third fraction. Seeds 40 to
// 50 are all distinct, so no two inputs are copies of each other.
template <bool Ref> void BM_lanes3_u16(benchmark::State &state) {
    std::vector<std::uint16_t> c[8];
    for (unsigned j = 0; j < 8; ++j)
        c[j] = random_codes<std::uint16_t>(kPackedLanes, 65535, 40 + j);
    const std::vector<std::uint16_t> fx = random_codes<std::uint16_t>(kPackedLanes, 65535, 48),
                                     fy = random_codes<std::uint16_t>(kPackedLanes, 65535, 49),
                                     fz = random_codes<std::uint16_t>(kPackedLanes, 65535, 50);
    std::vector<std::uint16_t> out(kPackedLanes);
    for (auto _ : state) {
        for (unsigned l = 0; l < kPackedLanes; l += kPackedGroup) {
            // The pointer table is rebuilt for each group inside the timed loop. The cost is the
            // same for the kernel and the reference.
            const std::uint16_t *q[8];
            for (unsigned j = 0; j < 8; ++j)
                q[j] = c[j].data() + l;
            if (Ref)
                kxn::ref::gridsample_lanes3_u16(out.data() + l, q, fx.data() + l, fy.data() + l, fz.data() + l,
                                                kPackedGroup);
            else
                gridsample_lanes3_u16(out.data() + l, q, fx.data() + l, fy.data() + l, fz.data() + l, kPackedGroup);
        }
        benchmark::ClobberMemory();
    }
    // Eight corners, three fractions and one result, twelve 2-byte values per lane.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 24 * kPackedLanes);
}

// The nearest forms' moves: the 64 x 64 positions of a grid taking `bytes`-byte pixel rows at random from a
// 64 x 64 image, 64 rows per call (a grid step): the kernel (0), its reference (1), or one library copy per
// row (2, the loop the nearest forms had).
template <int Form> void BM_copy_rows(benchmark::State &state) {
    // The row width is known only at run time, so the per-row std::memcpy of form 2 is not given a
    // constant size to expand inline.
    const auto bytes = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint8_t> img = random_codes<std::uint8_t>(std::size_t(kBlendPositions) * bytes, 255, 51);
    std::vector<std::uint8_t> out(img.size());
    std::vector<const unsigned char *> rows;
    std::mt19937 r(52);
    // Repeats are possible: 4096 draws from 4096 pixels leave some pixels unread and take others
    // more than once.
    for (unsigned k = 0; k < kBlendPositions; ++k)
        rows.push_back(img.data() + std::size_t(r() % kBlendPositions) * bytes);
    for (auto _ : state) {
        // The loop relies on kBlendPositions being a multiple of the grid step: 4096 / 64 = 64
        // whole calls. With any other step the last call would read past the end of rows.
        for (unsigned k = 0; k < kBlendPositions; k += kxn::kGridStep) {
            unsigned char *o = out.data() + std::size_t(k) * bytes;
            if (Form == 1) {
                kxn::ref::gridsample_copy_rows(o, bytes, rows.data() + k, kxn::kGridStep, bytes);
            } else if (Form == 2) {
                for (unsigned j = 0; j < kxn::kGridStep; ++j)
                    std::memcpy(o + std::size_t(j) * bytes, rows[k + j], bytes);
            } else {
                gridsample_copy_rows(o, bytes, rows.data() + k, kxn::kGridStep, bytes);
            }
        }
        benchmark::ClobberMemory();
    }
    // Each row is read once and written once, and the array of row pointers is left out. For
    // 8-byte rows this is 65536 bytes.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * kBlendPositions * bytes);
}

// A 16-bit crouton pixel's 32 channels out of its block row, for the 64 x 64 positions of a grid.
template <bool Ref> void BM_pick_u16(benchmark::State &state) {
    // 1024 block rows of 64 codes. Each holds two pixels of 32 channels, and every pointer below
    // starts at the beginning of a row.
    const std::vector<std::uint16_t> blocks = random_codes<std::uint16_t>(64 * 1024, 65535, 53);
    std::vector<std::uint16_t> out(std::size_t(kBlendPositions) * 32);
    std::vector<const std::uint16_t *> runs;
    std::mt19937 r(54);
    for (unsigned k = 0; k < kBlendPositions; ++k)
        runs.push_back(blocks.data() + std::size_t(r() % 1024) * 64);
    for (auto _ : state) {
        // The low bit of k alternates between the two pixels of a block row, so both cases are
        // timed equally often.
        for (unsigned k = 0; k < kBlendPositions; ++k) {
            if (Ref)
                kxn::ref::gridsample_pick_u16(out.data() + std::size_t(k) * 32, runs[k], k & 1, 32);
            else
                gridsample_pick_u16(out.data() + std::size_t(k) * 32, runs[k], k & 1, 32);
        }
        benchmark::ClobberMemory();
    }
    // The whole row of 64 codes counts as read, 128 bytes, although half of it is kept, plus the
    // 64 bytes written.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 192 * kBlendPositions);
}

// The fp16 coordinate step of one axis over the x values of 64 x 64 grid pairs (stride 2, 64 points a call),
// padding by the argument, with 32 distinct lanes of constants.
template <bool Ref> void BM_coords_f32(benchmark::State &state) {
    std::vector<float> g(2 * kBlendPositions);
    std::mt19937 r(55);
    for (auto &v : g)
        v = float(int(r() % 2001) - 1000) / 900.0f;
    // In each lane span is twice scale, and recip is the rounded inverse of span. Lane 0 has scale
    // 32 and span 64, lane 31 has 32.484375 and 64.96875. If span changes, recip has to be
    // computed again from it.
    float scale[32], lower[32], span[32], recip[32];
    for (unsigned l = 0; l < 32; ++l) {
        scale[l] = 32.0f + float(l) / 64;
        lower[l] = -0.5f;
        span[l] = 64.0f + float(l) / 32;
        recip[l] = 1.0f / span[l];
    }
    // The axis refers to the four arrays above, so they have to stay alive and unchanged through
    // the timed loop.
    const kxn::gridsample_f32_axis a{scale, lower, span, recip, 0.5f, 64};
    std::vector<std::int32_t> idx(kBlendPositions);
    std::vector<float> frac(kBlendPositions);
    const auto padding = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        // Outputs advance by k but the input by 2 * k, since each point has a pair of floats in g,
        // of which the stride of 2 takes the first.
        for (unsigned k = 0; k < kBlendPositions; k += kxn::kGridStep) {
            if (Ref)
                kxn::ref::gridsample_coords_f32(idx.data() + k, frac.data() + k, g.data() + 2 * k, kxn::kGridStep, 2,
                                                &a, padding);
            else
                gridsample_coords_f32(idx.data() + k, frac.data() + k, g.data() + 2 * k, kxn::kGridStep, 2, &a,
                                      padding);
        }
        benchmark::ClobberMemory();
    }
    // The pair of floats is 8 bytes, and the index and the float fraction written are 4 each.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 16 * kBlendPositions);
}

// The row forms over a step's worth of positions at a time: the 64 x 64 positions of a grid at random
// places of a 64 x 64 x D image (a few of them partly outside), 64 per call, as the general walk takes them.
template <typename E, bool Ref> void BM_rows(benchmark::State &state) {
    const unsigned D = unsigned(state.range(0));
    std::mt19937 r(33);
    // The vector outside is one pixel of D channels, handed to the kernels next to the image for
    // positions that leave it.
    std::vector<E> img(std::size_t(kBlendPositions) * D), out(img.size()), outside(D);
    for (auto &v : img) {
        // Float16 is also two bytes wide, so the size test alone would send it down the integer
        // path. It is built from bounded floats because random bit patterns would include
        // infinities and NaNs.
        if constexpr (sizeof(E) == 2 && !std::is_same_v<E, Float16>)
            v = E(r());
        else if constexpr (sizeof(E) == 1)
            v = E(r());
        else
            v = Float16(float(int(r() % 2000) - 1000) / 64.0f);
    }
    std::vector<std::int32_t> ix(kBlendPositions), iy(kBlendPositions);
    using Frac = std::conditional_t<std::is_same_v<E, Float16>, float, std::uint16_t>;
    // The fraction type follows the element type: float beside fp16, 16-bit integers beside the u8
    // and u16 codes.
    std::vector<Frac> fx(kBlendPositions), fy(kBlendPositions);
    for (unsigned k = 0; k < kBlendPositions; ++k) {
        // Gives -1 to 63. A bilinear sample also needs the next pixel, so -1 and 63 each put one
        // side outside the 64 pixels. That is 2 of 65 values per axis, so about 6 percent of the
        // positions are partly outside.
        ix[k] = std::int32_t(r() % 65) - 1;
        iy[k] = std::int32_t(r() % 65) - 1;
        if constexpr (std::is_same_v<E, Float16>) {
            fx[k] = float(r() % 1000) / 1000;
            fy[k] = float(r() % 1000) / 1000;
        } else {
            fx[k] = std::uint16_t(r());
            fy[k] = std::uint16_t(r());
        }
    }
    const kxn::gridsample_image image{img.data(), outside.data(), 64, 64, D};
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; k += kxn::kGridStep) {
            E *o = out.data() + std::size_t(k) * D;
            // One argument list serves all the element types and both the kernel and its
            // reference, and std::apply unpacks it at the call.
            const auto args =
                std::make_tuple(o, &image, ix.data() + k, iy.data() + k, fx.data() + k, fy.data() + k, kxn::kGridStep);
            // The conditional needs both functions to have one type, so a kernel and its reference
            // have to keep the same signature. The if constexpr leaves out the calls whose pointer
            // types do not fit E.
            if constexpr (std::is_same_v<E, Float16>)
                std::apply(Ref ? kxn::ref::gridsample_rows_f16 : gridsample_rows_f16, args);
            else if constexpr (sizeof(E) == 2)
                std::apply(Ref ? kxn::ref::gridsample_rows_u16 : gridsample_rows_u16, args);
            else
                std::apply(Ref ? kxn::ref::gridsample_rows_u8 : gridsample_rows_u8, args);
        }
        benchmark::ClobberMemory();
    }
    // Counted as in BM_blend, four corners and one result per channel, so the blend memcpy rows
    // for the same D serve these rows too.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 5 * kBlendPositions * D * sizeof(E));
}

// The fp16 nearest pixel moves over the row forms' 64 x 64 random pixels of a 64 x 64 x D image (a few
// outside), 64 per call.
template <bool Ref> void BM_pixels_f16(benchmark::State &state) {
    const unsigned D = unsigned(state.range(0));
    std::mt19937 r(34);
    // The outside pixel is filled with zeros explicitly, so positions beyond the image have a
    // defined value to take.
    std::vector<Float16> img(std::size_t(kBlendPositions) * D), out(img.size()), outside(D, Float16(0.0f));
    for (auto &v : img)
        v = Float16(float(int(r() % 2000) - 1000) / 64.0f);
    std::vector<std::int32_t> ix(kBlendPositions), iy(kBlendPositions);
    for (unsigned k = 0; k < kBlendPositions; ++k) {
        // A position takes a single pixel here, so 63 is still inside and only -1 is outside. That
        // makes about 3 percent of the positions, half the share of the bilinear rows.
        ix[k] = std::int32_t(r() % 65) - 1;
        iy[k] = std::int32_t(r() % 65) - 1;
    }
    const kxn::gridsample_image image{img.data(), outside.data(), 64, 64, D};
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; k += kxn::kGridStep)
            (Ref ? kxn::ref::gridsample_pixels_f16 : gridsample_pixels_f16)(
                out.data() + std::size_t(k) * D, &image, ix.data() + k, iy.data() + k, kxn::kGridStep);
        benchmark::ClobberMemory();
    }
    // One pixel read and one written per position at 2 bytes per channel, the same 4 bytes as in
    // the memcpy row.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * kBlendPositions * D * sizeof(Float16));
}

// The nearest gathers over a step's worth of positions at a time, as the row forms: the 64 x 64 positions of a
// grid at random places of a 64 x 64 x D image (a few outside), 64 per call; and the pair coordinate step of
// 64 x 64 code pairs under reflection beside the two single-axis calls it replaces.
template <typename E, bool Ref> void BM_take(benchmark::State &state) {
    const unsigned D = unsigned(state.range(0));
    std::mt19937 r(34);
    std::vector<E> img(std::size_t(kBlendPositions) * D), out(img.size()), outside(D);
    // Any bit pattern is a valid integer code, so the draw needs no range, unlike the fp16 images.
    for (auto &v : img)
        v = E(r());
    std::vector<std::int32_t> ix(kBlendPositions), iy(kBlendPositions);
    std::vector<std::uint16_t> fx(kBlendPositions), fy(kBlendPositions);
    for (unsigned k = 0; k < kBlendPositions; ++k) {
        ix[k] = std::int32_t(r() % 65) - 1;
        iy[k] = std::int32_t(r() % 65) - 1;
        // The fractions go to the kernel together with the indices, so rounding to the nearest
        // pixel is part of what is timed. In BM_pixels_f16 the indices come in already final.
        fx[k] = std::uint16_t(r());
        fy[k] = std::uint16_t(r());
    }
    const kxn::gridsample_image image{img.data(), outside.data(), 64, 64, D};
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; k += kxn::kGridStep) {
            const auto args = std::make_tuple(out.data() + std::size_t(k) * D, &image, ix.data() + k, iy.data() + k,
                                              fx.data() + k, fy.data() + k, kxn::kGridStep);
            if constexpr (sizeof(E) == 2)
                std::apply(Ref ? kxn::ref::gridsample_take_u16 : gridsample_take_u16, args);
            else
                std::apply(Ref ? kxn::ref::gridsample_take_u8 : gridsample_take_u8, args);
        }
        benchmark::ClobberMemory();
    }
    // One pixel read and one written per position. The indices and fractions are not counted.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 2 * kBlendPositions * D * sizeof(E));
}

// Form 0: the pair kernel, 1: its reference, 2: the two single-axis kernels with a stride of 2.
template <typename Code, int Form> void BM_coords_pairs(benchmark::State &state) {
    const std::vector<Code> codes = random_codes<Code>(2 * kBlendPositions, sizeof(Code) == 1 ? 255 : 65535, 56);
    // A const bool with a constant initializer can be used in if constexpr, which the calls below
    // depend on to pick the kernel by code width.
    const bool sixteen = sizeof(Code) == 2;
    // The arguments are those BM_grid_codes passes for its 64 x 64 images, so the kernels run here
    // with the constants the operator rows get.
    const auto words = grid::block_words(64, 64, false, grid::kReflection, sixteen ? 1.1 / 32768 : 1.1 / 128,
                                         sixteen ? 32768 : 128, sixteen ? 16 : 8);
    using namespace kxn;
    // Fields are positional: multiplier, addend, origin, low bound, span, high bound and the size
    // in pixels. The two axes share the reflection's low bound and take the rest from their own
    // words.
    const gridsample_axis ax{words[kGridXMul],
                             words[kGridXAdd],
                             words[kGridXOrigin],
                             words[kGridReflLow],
                             words[kGridXSpan],
                             words[kGridXHigh],
                             64};
    const gridsample_axis ay{words[kGridYMul],
                             words[kGridYAdd],
                             words[kGridYOrigin],
                             words[kGridReflLow],
                             words[kGridYSpan],
                             words[kGridYHigh],
                             64};
    std::vector<std::int32_t> ix(kBlendPositions), iy(kBlendPositions);
    std::vector<std::uint16_t> fx(kBlendPositions), fy(kBlendPositions);
    for (auto _ : state) {
        for (unsigned k = 0; k < kBlendPositions; k += kGridStep) {
            const Code *c = codes.data() + 2 * k;
            // Form 2 makes two passes over the same 64 pairs. The second starts one code later, so
            // with the stride of 2 it picks up the y codes.
            if constexpr (Form == 2) {
                if constexpr (sixteen) {
                    gridsample_coords_u16(ix.data() + k, fx.data() + k, c, kGridStep, 2, &ax, grid::kReflection);
                    gridsample_coords_u16(iy.data() + k, fy.data() + k, c + 1, kGridStep, 2, &ay, grid::kReflection);
                } else {
                    gridsample_coords_u8(ix.data() + k, fx.data() + k, c, kGridStep, 2, &ax, grid::kReflection);
                    gridsample_coords_u8(iy.data() + k, fy.data() + k, c + 1, kGridStep, 2, &ay, grid::kReflection);
                }
            } else {
                // The padding is made an std::int32_t explicitly, so the tuple holds the integer
                // type the kernels are called with and not the type of the constant.
                const auto args = std::make_tuple(ix.data() + k, fx.data() + k, iy.data() + k, fy.data() + k, c,
                                                  kGridStep, &ax, &ay, std::int32_t{grid::kReflection});
                if constexpr (sixteen)
                    std::apply(Form == 1 ? ref::gridsample_coords_pairs_u16 : gridsample_coords_pairs_u16, args);
                else
                    std::apply(Form == 1 ? ref::gridsample_coords_pairs_u8 : gridsample_coords_pairs_u8, args);
            }
        }
        benchmark::ClobberMemory();
    }
    // Two 4-byte indices and two 2-byte fractions written make 12 bytes, and the pair of codes
    // read adds 2 or 4.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * (12 + 2 * sizeof(Code)) * kBlendPositions);
}

// For rows whose size grows with the benchmark's argument: the bytes per unit times D or the row
// width. With 5 * 4096 per unit and D = 32 it is given 655360 bytes.
void BM_memcpy_arg(benchmark::State &state, std::size_t per_unit) {
    bench_memcpy_bound(state, per_unit * std::size_t(state.range(0)), false);
}

// Initializing this constant runs the lambda before main, which is when the rows have to be
// registered for the benchmark library to find them. The returned true only gives the constant a
// value. Kernels are registered once per target, while their references and copies need one row
// each.
const bool kBlendRows = [] {
    // Any change to the depths has to reach the kernel, reference and memcpy rows alike, or a
    // ratio would lack its partner. Passing them all through one lambda keeps the arguments the
    // same.
    const auto depths = [](benchmark::internal::Benchmark *b) { b->ArgNames({"D"})->Arg(3)->Arg(32)->Arg(64); };
    register_on_each_target("BM_blend_u8", BM_blend<std::uint8_t, false>, depths);
    depths(benchmark::RegisterBenchmark("BM_blend_u8_ref", BM_blend<std::uint8_t, true>));
    depths(benchmark::RegisterBenchmark("BM_blend_u8_memcpy", BM_memcpy_arg, 5 * kBlendPositions));
    register_on_each_target("BM_blend_u16", BM_blend<std::uint16_t, false>, depths);
    depths(benchmark::RegisterBenchmark("BM_blend_u16_ref", BM_blend<std::uint16_t, true>));
    // Five values per channel at 2 bytes each, times D from the argument.
    depths(benchmark::RegisterBenchmark("BM_blend_u16_memcpy", BM_memcpy_arg, 10 * kBlendPositions));
    register_on_each_target("BM_rows_u8", BM_rows<std::uint8_t, false>, depths);
    depths(benchmark::RegisterBenchmark("BM_rows_u8_ref", BM_rows<std::uint8_t, true>));
    register_on_each_target("BM_rows_u16", BM_rows<std::uint16_t, false>, depths);
    depths(benchmark::RegisterBenchmark("BM_rows_u16_ref", BM_rows<std::uint16_t, true>));
    register_on_each_target("BM_rows_f16", BM_rows<Float16, false>, depths);
    depths(benchmark::RegisterBenchmark("BM_rows_f16_ref", BM_rows<Float16, true>));
    register_on_each_target("BM_pixels_f16", BM_pixels_f16<false>, depths);
    depths(benchmark::RegisterBenchmark("BM_pixels_f16_ref", BM_pixels_f16<true>));
    depths(benchmark::RegisterBenchmark("BM_pixels_f16_memcpy", BM_memcpy_arg, 4 * kBlendPositions));
    // The nearest gathers use their own depths, 3, 8 and 32, applied to the u8 and u16 rows and to
    // their copies.
    const auto take_depths = [](benchmark::internal::Benchmark *b) { b->ArgNames({"D"})->Arg(3)->Arg(8)->Arg(32); };
    register_on_each_target("BM_take_u8", BM_take<std::uint8_t, false>, take_depths);
    take_depths(benchmark::RegisterBenchmark("BM_take_u8_ref", BM_take<std::uint8_t, true>));
    take_depths(benchmark::RegisterBenchmark("BM_take_u8_memcpy", BM_memcpy_arg, 2 * kBlendPositions));
    register_on_each_target("BM_take_u16", BM_take<std::uint16_t, false>, take_depths);
    take_depths(benchmark::RegisterBenchmark("BM_take_u16_ref", BM_take<std::uint16_t, true>));
    take_depths(benchmark::RegisterBenchmark("BM_take_u16_memcpy", BM_memcpy_arg, 4 * kBlendPositions));
    register_on_each_target("BM_blend3_u16", BM_blend3<false>, depths);
    depths(benchmark::RegisterBenchmark("BM_blend3_u16_ref", BM_blend3<true>));
    depths(benchmark::RegisterBenchmark("BM_blend3_u16_memcpy", BM_memcpy_arg, 18 * kBlendPositions));
    // The three arguments become the padding mode handed to the coordinate kernels.
    const auto pads = [](benchmark::internal::Benchmark *b) { b->ArgNames({"padding"})->Arg(0)->Arg(1)->Arg(2); };
    register_on_each_target("BM_coords_u16", BM_coords<std::uint16_t, false>, pads);
    pads(benchmark::RegisterBenchmark("BM_coords_u16_ref", BM_coords<std::uint16_t, true>));
    // The copy takes no argument because the bytes moved do not depend on the padding, so one row
    // stands beside all three modes.
    benchmark::RegisterBenchmark("BM_coords_u16_memcpy", BM_memcpy, std::size_t(10) * kBlendPositions);
    register_on_each_target("BM_coords_u8", BM_coords<std::uint8_t, false>, pads);
    pads(benchmark::RegisterBenchmark("BM_coords_u8_ref", BM_coords<std::uint8_t, true>));
    benchmark::RegisterBenchmark("BM_coords_u8_memcpy", BM_memcpy, std::size_t(8) * kBlendPositions);
    register_on_each_target("BM_blend_f16", BM_blend_f16<false>, depths);
    depths(benchmark::RegisterBenchmark("BM_blend_f16_ref", BM_blend_f16<true>));
    depths(benchmark::RegisterBenchmark("BM_blend_f16_memcpy", BM_memcpy_arg, 10 * kBlendPositions));
    // Does nothing. It lets rows without arguments go through register_on_each_target, which takes
    // a function to set up each row.
    const auto one = [](benchmark::internal::Benchmark *) {};
    register_on_each_target("BM_nearest_f16", BM_nearest_f16<false>, one);
    one(benchmark::RegisterBenchmark("BM_nearest_f16_ref", BM_nearest_f16<true>));
    benchmark::RegisterBenchmark("BM_nearest_f16_memcpy", BM_memcpy, std::size_t(12) * kBlendPositions);
    register_on_each_target("BM_lanes_u8", BM_lanes<std::uint8_t, false>, one);
    one(benchmark::RegisterBenchmark("BM_lanes_u8_ref", BM_lanes<std::uint8_t, true>));
    benchmark::RegisterBenchmark("BM_lanes_u8_memcpy", BM_memcpy, std::size_t(9) * kPackedLanes);
    register_on_each_target("BM_lanes_u16", BM_lanes<std::uint16_t, false>, one);
    one(benchmark::RegisterBenchmark("BM_lanes_u16_ref", BM_lanes<std::uint16_t, true>));
    benchmark::RegisterBenchmark("BM_lanes_u16_memcpy", BM_memcpy, std::size_t(14) * kPackedLanes);
    register_on_each_target("BM_lanes_f16", BM_lanes_f16<false>, one);
    one(benchmark::RegisterBenchmark("BM_lanes_f16_ref", BM_lanes_f16<true>));
    benchmark::RegisterBenchmark("BM_lanes_f16_memcpy", BM_memcpy, std::size_t(18) * kPackedLanes);
    register_on_each_target("BM_lanes3_u16", BM_lanes3_u16<false>, one);
    one(benchmark::RegisterBenchmark("BM_lanes3_u16_ref", BM_lanes3_u16<true>));
    benchmark::RegisterBenchmark("BM_lanes3_u16_memcpy", BM_memcpy, std::size_t(24) * kPackedLanes);
    const auto widths = [](benchmark::internal::Benchmark *b) {
        b->ArgNames({"bytes"})->Arg(3)->Arg(8)->Arg(16)->Arg(32)->Arg(64);
    };
    register_on_each_target("BM_copy_rows", BM_copy_rows<0>, widths);
    widths(benchmark::RegisterBenchmark("BM_copy_rows_ref", BM_copy_rows<1>));
    // Registered once and not per target, because this form calls only std::memcpy and none of the
    // kernels.
    widths(benchmark::RegisterBenchmark("BM_copy_rows_memcpy_each", BM_copy_rows<2>));
    widths(benchmark::RegisterBenchmark("BM_copy_rows_memcpy", BM_memcpy_arg, 2 * kBlendPositions));
    register_on_each_target("BM_pick_u16", BM_pick_u16<false>, one);
    one(benchmark::RegisterBenchmark("BM_pick_u16_ref", BM_pick_u16<true>));
    benchmark::RegisterBenchmark("BM_pick_u16_memcpy", BM_memcpy, std::size_t(192) * kBlendPositions);
    register_on_each_target("BM_coords_pairs_u8", BM_coords_pairs<std::uint8_t, 0>, one);
    one(benchmark::RegisterBenchmark("BM_coords_pairs_u8_ref", BM_coords_pairs<std::uint8_t, 1>));
    // Unlike the copy loop above, the by-axis form calls kernels itself, so it gets a row on each
    // target and can be compared with the pair kernel on the same one.
    register_on_each_target("BM_coords_pairs_u8_by_axis", BM_coords_pairs<std::uint8_t, 2>, one);
    benchmark::RegisterBenchmark("BM_coords_pairs_u8_memcpy", BM_memcpy, std::size_t(14) * kBlendPositions);
    register_on_each_target("BM_coords_pairs_u16", BM_coords_pairs<std::uint16_t, 0>, one);
    one(benchmark::RegisterBenchmark("BM_coords_pairs_u16_ref", BM_coords_pairs<std::uint16_t, 1>));
    register_on_each_target("BM_coords_pairs_u16_by_axis", BM_coords_pairs<std::uint16_t, 2>, one);
    benchmark::RegisterBenchmark("BM_coords_pairs_u16_memcpy", BM_memcpy, std::size_t(16) * kBlendPositions);
    register_on_each_target("BM_coords_f32", BM_coords_f32<false>, pads);
    pads(benchmark::RegisterBenchmark("BM_coords_f32_ref", BM_coords_f32<true>));
    benchmark::RegisterBenchmark("BM_coords_f32_memcpy", BM_memcpy, std::size_t(16) * kBlendPositions);
    register_on_each_target("BM_nearest_round", BM_nearest_round<false>, one);
    one(benchmark::RegisterBenchmark("BM_nearest_round_ref", BM_nearest_round<true>));
    benchmark::RegisterBenchmark("BM_nearest_round_memcpy", BM_memcpy, std::size_t(10) * kBlendPositions);
    return true;
}();

} // namespace

// Has to stay outside the unnamed namespace, since it defines main, which must be a global
// function. The rows above are registered by the time it runs.
BENCHMARK_MAIN();
