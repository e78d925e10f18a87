// Writes the demo model: a context binary of three graphs, random inputs and the outputs float models give for
// them, and the arguments that run them. The first graph chains the quantized 8-bit operators with stored
// fixed-point constants: graph input (fp32) -> quantize -> add, multiply, subtract, maximum and minimum, each of
// the running value and an 8-bit constant (one code per element, or one per channel broadcast over the rest) ->
// dequantize -> graph output; the second is a plain quantized add of a per-channel constant; the third,
// demo_cnn, is a small convolutional network (demo_cnn.h) whose ten seeded inputs and float-model
// probabilities go beside it.
//
//   make_demo_context OUTPUT_DIR [SEED]

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "demo_cnn.h"
#include "support/quant_add_graph.h"

namespace {

constexpr std::uint32_t kCnnInputs = 10;

bool writeFile(const std::string &path, const void *data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(f);
}

bool writeFloats(const std::string &path, const std::vector<float> &v) {
    return writeFile(path, v.data(), v.size() * sizeof(float));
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
    std::vector<support::SerializedGraph> serialized;
    for (const support::NamedGraph &g : graphs)
        serialized.push_back({g.name, support::quantAddPickle(g.spec), g.spec.dims,
                              g.opNamed ? support::quantAddOpNames(g.spec) : std::map<uint32_t, std::string>{}});
    const support::QuantAddSpec &main = graphs[0].spec;

    // The network's quantization is calibrated on the inputs it is shown with.
    std::vector<std::vector<float>> cnnInputs;
    for (std::uint32_t k = 0; k < kCnnInputs; ++k)
        cnnInputs.push_back(demo::seededInput(seed, k));
    const demo::Cnn net = demo::drawCnn(seed, cnnInputs);
    const demo::PreparedCnn cnn = demo::prepare(net);
    serialized.push_back({"demo_cnn", cnn.pickle, net.inputDims(), cnn.opNames, demo::Cnn::outputDims()});
    const std::vector<uint8_t> binary = support::contextBinaryOf(serialized);

    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-3.5f, 3.5f);
    std::vector<float> input(support::elementCount(main.dims));
    for (float &x : input)
        x = dist(rng);
    const std::vector<float> expected = support::quantAddModel(main, input);
    std::vector<float> cnnIn, cnnExpected;
    for (const std::vector<float> &x : cnnInputs) {
        cnnIn.insert(cnnIn.end(), x.begin(), x.end());
        for (double p : demo::floatModel(net, x).probabilities)
            cnnExpected.push_back(static_cast<float>(p));
    }

    const std::string bin = dir + "/demo_context.bin", in = dir + "/demo_input.f32", out = dir + "/demo_expected.f32",
                      cnnInPath = dir + "/demo_cnn_inputs.f32", cnnOutPath = dir + "/demo_cnn_expected.f32";
    if (!writeFile(bin, binary.data(), binary.size()) || !writeFloats(in, input) || !writeFloats(out, expected) ||
        !writeFloats(cnnInPath, cnnIn) || !writeFloats(cnnOutPath, cnnExpected)) {
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return 1;
    }
    // An output step per operator: a requantization may round to the neighbouring code near a tie.
    char tolerance[32];
    std::snprintf(tolerance, sizeof tolerance, "%g", support::quantAddTolerance(main));
    // The client reads the graphs' shapes from the binary.
    const std::string args =
        bin + " --graph demo_chain --input " + in + " --output " + out + " --tolerance " + tolerance + "\n";
    // The network's ten inputs run as the ten batches of one call, each batch's class set against the float
    // model's.
    std::snprintf(tolerance, sizeof tolerance, "%g", double(demo::kProbabilityTolerance));
    const std::string cnnArgs = bin + " --graph demo_cnn --batch " + std::to_string(kCnnInputs) + " --input " +
                                cnnInPath + " --output " + cnnOutPath + " --tolerance " + tolerance + " --top-class\n";
    if (!writeFile(dir + "/demo_run.args", args.data(), args.size()) ||
        !writeFile(dir + "/demo_cnn.args", cnnArgs.data(), cnnArgs.size()))
        return 1;
    std::printf("demo context binary: %s (%zu bytes, graphs demo_chain, demo_small and demo_cnn, seed %u)\n",
                bin.c_str(), binary.size(), seed);
    return 0;
}
