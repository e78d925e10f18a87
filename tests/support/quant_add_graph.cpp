#include "support/quant_add_graph.h"

#include <algorithm>
#include <cmath>

#include "support/context_blob_writer.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"

namespace support {

namespace {

constexpr uint32_t kPoolAlign = 256;

uint32_t aligned(uint64_t bytes) {
    return static_cast<uint32_t>((bytes + kPoolAlign - 1) / kPoolAlign * kPoolAlign);
}

fx::op::TensorSpec flatTensor(const char *code, const std::vector<uint32_t> &dims, const QuantParams *q,
                              std::vector<uint32_t> blockPointer) {
    fx::layout::LayoutRecordSpec l;
    if (q != nullptr) l.interface = fx::layout::InterfaceSpec{0, q->offset, q->scale};
    l.shape = fx::tensor::plain_shape(dims);
    l.block_pointer = std::move(blockPointer);
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{code, w.data(), false};
}

fx::pickle::OpRecord op(std::string key, uint64_t id, std::vector<uint32_t> body,
                        std::vector<fx::op::TensorSpec> outputs = {}) {
    fx::pickle::OpRecord r;
    r.op.key = std::move(key);
    r.op.header.id = id;
    r.op.body = std::move(body);
    r.tensors = std::move(outputs);
    return r;
}

uint8_t quantize(float x, const QuantParams &q) {
    const float code = std::nearbyint(x / q.scale) + static_cast<float>(q.offset);
    return static_cast<uint8_t>(std::clamp(code, 0.0f, 255.0f));
}

float real(uint8_t code, const QuantParams &q) {
    return q.scale * static_cast<float>(static_cast<int32_t>(code) - q.offset);
}

} // namespace

uint64_t elementCount(const std::vector<uint32_t> &dims) {
    uint64_t n = 1;
    for (uint32_t d : dims)
        n *= d;
    return n;
}

std::vector<uint8_t> addendCodes(const QuantAddSpec &spec) {
    if (!spec.addendCodes.empty()) return spec.addendCodes;
    std::vector<uint8_t> codes(elementCount(spec.dims));
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint8_t>(64 + (i * 37) % 128);
    return codes;
}

// Table positions: graph input 1, graph output 2, the Input and Output operators' shape constants 3 to 7,
// the addend 8, then the operators' outputs 9 (fp32 input), 10 (quantized), 11 (sum), 12 (fp32 result).
fx::graph::WordStream quantAddPickle(const QuantAddSpec &spec) {
    const uint64_t n = elementCount(spec.dims);
    fx::pickle::PickleSpec p;
    const uint32_t floatBytes = aligned(4 * n), codeBytes = aligned(n);
    fx::tensor::PoolSpec work;
    work.size = 2 * floatBytes + 2 * codeBytes;
    p.pools.pools.push_back(work);
    const uint32_t workPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool
    fx::tensor::PoolSpec weights;
    weights.flags = fx::tensor::kClassConst;
    weights.size = codeBytes;
    weights.data = addendCodes(spec);
    weights.data.resize(codeBytes, 0);
    p.pools.pools.push_back(weights);
    const uint32_t constPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool

    p.inputs.push_back(flatTensor("ff", spec.dims, nullptr, fx::tensor::bp_old_null()));
    p.outputs.push_back(flatTensor("ff", spec.dims, nullptr, fx::tensor::bp_old_null()));
    const std::vector<uint32_t> zero{0, 0, 0, 0};
    p.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(zero))); // input 0
    p.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(spec.dims)));
    p.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(zero))); // output 0
    p.records.push_back(
        fx::pickle::const_record(15, flatTensor("fB", spec.dims, &spec.addend, fx::tensor::bp_old(constPool, 0))));
    p.listless = static_cast<unsigned>(p.records.size());

    uint32_t at = 0;
    auto place = [&](uint32_t bytes) {
        const uint32_t offset = at;
        at += bytes;
        return fx::tensor::bp_old(workPool, offset);
    };
    p.records.push_back(
        op("*Input@ff.s4*3.", 100, {0, 3, 4, 5}, {flatTensor("ff", spec.dims, nullptr, place(floatBytes))}));
    p.records.push_back(
        op("Quantize@fB.ff", 101, {0, 9}, {flatTensor("fB", spec.dims, &spec.input, place(codeBytes))}));
    p.records.push_back(op("Add@t*3", 102, {0, 10, 8}, {flatTensor("fB", spec.dims, &spec.output, place(codeBytes))}));
    p.records.push_back(
        op("Dequantize@ff.fB", 103, {0, 11}, {flatTensor("ff", spec.dims, nullptr, place(floatBytes))}));
    p.records.push_back(op("*Output@ff.s4*2.", 104, {0, 12, 6, 7}));
    return fx::pickle::pickle(p);
}

std::vector<float> quantAddModel(const QuantAddSpec &spec, const std::vector<float> &input) {
    const std::vector<uint8_t> c = addendCodes(spec);
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        const float sum = real(quantize(input[i], spec.input), spec.input) + real(c[i % c.size()], spec.addend);
        out[i] = real(quantize(sum, spec.output), spec.output);
    }
    return out;
}

float quantAddBound(const QuantAddSpec &spec) {
    return 0.5f * spec.input.scale + spec.output.scale + 1e-6f;
}

std::vector<uint8_t> contextBinaryOf(const std::vector<SerializedGraph> &graphs, uint32_t priority) {
    std::vector<std::unique_ptr<ComposedGraph>> composed;
    ContextBlobSpec blob;
    blob.priority = priority;
    for (const SerializedGraph &g : graphs) {
        Bytes bytes(g.pickle.char_data(), g.pickle.char_data() + g.pickle.size_bytes());
        auto c = makeGraph(g.name, std::move(bytes));
        TensorSpec in{.id = 1,
                      .name = "input",
                      .type = NYRA_TENSOR_TYPE_APP_WRITE,
                      .dataType = NYRA_DATATYPE_FLOAT_32,
                      .dims = g.dims};
        TensorSpec out{.id = 2,
                       .name = "output",
                       .type = NYRA_TENSOR_TYPE_APP_READ,
                       .dataType = NYRA_DATATYPE_FLOAT_32,
                       .dims = g.dims};
        c->input(in).output(out);
        blob.graphs.push_back(c.get());
        composed.push_back(std::move(c));
    }
    return composeContextBinary(composeContextBlob(blob));
}

std::vector<uint8_t> quantAddContextBinary(const std::vector<NamedGraph> &graphs, uint32_t priority) {
    std::vector<SerializedGraph> serialized;
    for (const NamedGraph &g : graphs)
        serialized.push_back({g.name, quantAddPickle(g.spec), g.spec.dims});
    return contextBinaryOf(serialized, priority);
}

// Table positions: graph input 1, graph output 2, shape constants 3 to 7, the input operator's tensor 8.
fx::graph::WordStream copyPickle(const std::vector<uint32_t> &dims) {
    fx::pickle::PickleSpec p;
    fx::tensor::PoolSpec work;
    work.size = aligned(4 * elementCount(dims));
    p.pools.pools.push_back(work);
    const uint32_t workPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool
    p.inputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    p.outputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    const std::vector<uint32_t> zero{0, 0, 0, 0};
    p.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(dims)));
    p.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(zero)));
    p.listless = static_cast<unsigned>(p.records.size());
    p.records.push_back(
        op("*Input@ff.s4*3.", 100, {0, 3, 4, 5}, {flatTensor("ff", dims, nullptr, fx::tensor::bp_old(workPool, 0))}));
    p.records.push_back(op("*Output@ff.s4*2.", 101, {0, 8, 6, 7}));
    return fx::pickle::pickle(p);
}

} // namespace support
