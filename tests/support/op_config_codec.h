#ifndef TESTS_SUPPORT_OP_CONFIG_CODEC_H
#define TESTS_SUPPORT_OP_CONFIG_CODEC_H

// Operation configurations as bytes, for the op validation fuzz target: encode() writes a configuration
// (its type and package, each tensor's version, id, type, format, data type, quantization, rank, dimensions,
// dynamic flags, sparse layout and raw data, each parameter's kind, name and value), and DecodedConfig reads
// any bytes back into a configuration that owns its arrays. A read past the end gives zeros, so every input
// decodes. Every array is allocated at exactly the size its count announces, so that a validator reading past
// it is caught by the address sanitizer; a rank field is the number of dimensions that follow it.
//
// Not carried (decoded as absent or undefined): the block, blockwise-expansion and vector quantization
// encodings, memory handles' values, tensor names.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraTensor.h"

namespace fx::opcodec {

// The first byte: which SoC model validation runs under and which DSP architecture translation targets.
struct Settings {
    bool fp16Exempt = true; // SoC model 30; otherwise model 0
    uint32_t dspArch = 73;
};

std::vector<std::uint8_t> encode(const Nyra_OpConfig_t &config, Settings settings = {});

class DecodedConfig {
public:
    DecodedConfig(const std::uint8_t *data, std::size_t size);
    DecodedConfig(const DecodedConfig &) = delete;
    DecodedConfig &operator=(const DecodedConfig &) = delete;

    const Nyra_OpConfig_t &config() const { return config_; }
    const Settings &settings() const { return settings_; }

private:
    class Reader;
    Nyra_Tensor_t readTensor(Reader &r);
    const char *readText(Reader &r);

    std::deque<std::string> texts_;
    std::deque<std::vector<std::uint32_t>> dims_;
    std::deque<std::vector<std::uint8_t>> bytes_;
    std::deque<std::vector<Nyra_ScaleOffset_t>> scaleOffsets_;
    std::deque<std::vector<float>> scales_;
    std::deque<std::vector<std::int32_t>> offsets_;
    std::vector<Nyra_Tensor_t> inputs_, outputs_;
    std::vector<Nyra_Param_t> params_;
    Settings settings_;
    Nyra_OpConfig_t config_{};
};

} // namespace fx::opcodec

#endif
