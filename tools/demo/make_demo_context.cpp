// Writes the demo model: a context binary of two graphs, a random input for the first and the output a float
// model of its arithmetic gives, and the arguments that run it with the example client. The first graph
// chains the quantized 8-bit operators with stored fixed-point constants: graph input (fp32) -> quantize ->
// add, multiply, subtract, maximum and minimum, each of the running value and an 8-bit constant (one code
// per element, or one per channel broadcast over the rest) -> dequantize -> graph output; the second is a
// plain quantized add of a per-channel constant.
//
//   make_demo_context OUTPUT_DIR [SEED]

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/quant_add_graph.h"

namespace {

bool writeFile(const std::string &path, const void *data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

std::string dimsText(const std::vector<uint32_t> &dims) {
    std::string s;
    for (uint32_t d : dims)
        s += (s.empty() ? "" : "x") + std::to_string(d);
    return s;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR [SEED]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 2026u;

    const std::vector<support::NamedGraph> graphs = support::demoGraphs();
    const support::QuantAddSpec &main = graphs[0].spec;
    const std::vector<uint8_t> binary = support::quantAddContextBinary(graphs);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-3.5f, 3.5f);
    std::vector<float> input(support::elementCount(main.dims));
    for (float &x : input)
        x = dist(rng);
    const std::vector<float> expected = support::quantAddModel(main, input);

    const std::string bin = dir + "/demo_context.bin", in = dir + "/demo_input.f32", out = dir + "/demo_expected.f32";
    if (!writeFile(bin, binary.data(), binary.size()) || !writeFile(in, input.data(), input.size() * sizeof(float)) ||
        !writeFile(out, expected.data(), expected.size() * sizeof(float))) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    // An output step per operator: a requantization may round to the neighbouring code near a tie.
    char tolerance[32];
    std::snprintf(tolerance, sizeof tolerance, "%g", support::quantAddTolerance(main));
    const std::string args = bin + " --graph demo_chain --dims " + dimsText(main.dims) + " --input " + in +
                             " --output " + out + " --tolerance " + tolerance + "\n";
    if (!writeFile(dir + "/demo_run.args", args.data(), args.size())) return 1;
    std::printf("demo context binary: %s (%zu bytes, graphs demo_chain and demo_small, seed %u)\n", bin.c_str(),
                binary.size(), seed);
    return 0;
}
