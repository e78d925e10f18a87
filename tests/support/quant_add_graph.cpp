#include "support/quant_add_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/context_blob_writer.h"
#include "support/ewise_param_writer.h"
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

namespace {

// The id of quantAddPickle's first operator; the others follow in order.
constexpr uint32_t kFirstOpId = 100;

std::vector<uint32_t> constDims(const QuantAddSpec &spec, ConstForm form) {
    if (form == ConstForm::Full) return spec.dims;
    return {1, 1, 1, spec.dims.empty() ? 1u : spec.dims.back()};
}

} // namespace

std::vector<uint8_t> addendCodes(const QuantAddSpec &spec) {
    if (!spec.addendCodes.empty()) return spec.addendCodes;
    std::vector<uint8_t> codes(elementCount(constDims(spec, spec.addendForm)));
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint8_t>(64 + (i * 37) % 128);
    return codes;
}

std::vector<uint8_t> stepCodes(const QuantAddSpec &spec, size_t step) {
    const FurtherStep &f = spec.further.at(step);
    if (!f.codes.empty()) return f.codes;
    std::vector<uint8_t> codes(elementCount(constDims(spec, f.form)));
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint8_t>(64 + (i * (53 + 14 * step) + 11 * step) % 128);
    return codes;
}

namespace {

// Flat 8-bit forms throughout: the graph's input and output operators are flat. Add and subtract run the
// tile loop, the multiply its flat kernel (the tile loop when the constant is broadcast), minimum and
// maximum their flat loop (likewise).
constexpr const char *kAddSubKey = "addsub_op@fB*3.fi";

const char *stepKey(FurtherStep::Op op) {
    switch (op) {
    case FurtherStep::Op::Mul:
        return "mul_op_flat@fB*3.fi";
    case FurtherStep::Op::Sub:
        return kAddSubKey;
    case FurtherStep::Op::Maximum:
    case FurtherStep::Op::Minimum:
        return "minimax_op@fB*3.fi";
    }
    return "";
}

fx::op::EwiseQuant ewise(const QuantParams &q) {
    return {q.scale, q.offset};
}

std::uint16_t formFlags(ConstForm form) {
    return form == ConstForm::Depth ? fx::op::kEwiseBBroadcast | fx::op::kEwiseBDepthOnly : 0;
}

// The parameter tensor of a step, its running value (quantized as `in`) first.
fx::op::EwiseParams stepParams(const FurtherStep &f, const QuantParams &in) {
    const fx::op::EwiseQuant a = ewise(in), b = ewise(f.constant), out = ewise(f.output);
    fx::op::EwiseParams p;
    switch (f.op) {
    case FurtherStep::Op::Mul:
        p = fx::op::mul_u8_params(a, b, out);
        break;
    case FurtherStep::Op::Sub:
        p = fx::op::addsub_u8_params(a, b, out, true);
        break;
    case FurtherStep::Op::Maximum:
    case FurtherStep::Op::Minimum:
        p = fx::op::minimax_u8_params(a, b, out, f.op == FurtherStep::Op::Minimum);
        break;
    }
    return p.flags(formFlags(f.form));
}

float apply(FurtherStep::Op op, float a, float b) {
    switch (op) {
    case FurtherStep::Op::Mul:
        return a * b;
    case FurtherStep::Op::Sub:
        return a - b;
    case FurtherStep::Op::Maximum:
        return std::max(a, b);
    case FurtherStep::Op::Minimum:
        return std::min(a, b);
    }
    return a;
}

} // namespace

// Table positions: graph input 1, graph output 2, the Input and Output operators' shape constants 3 to 7,
// the addend 8 and the further steps' constants after it, the parameter tensors of the add and of each step
// after those, then the operators' outputs in order: the fp32 input, the quantized input, the sum, each
// further step's result and the fp32 result.
fx::graph::WordStream quantAddPickle(const QuantAddSpec &spec) {
    const uint64_t n = elementCount(spec.dims);
    const uint32_t steps = static_cast<uint32_t>(spec.further.size());
    fx::pickle::PickleSpec p;
    const uint32_t floatBytes = aligned(4 * n), codeBytes = aligned(n);
    fx::tensor::PoolSpec work;
    work.size =
        2 * floatBytes + (2 + steps + (spec.inputReadTwice ? 1 : 0) + (spec.resultReadTwice ? 1 : 0)) * codeBytes;
    p.pools.pools.push_back(work);
    const uint32_t workPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool
    // The constant pool: the addend, each step's constant, then the parameter tensors, each at an aligned
    // offset.
    fx::tensor::PoolSpec weights;
    weights.flags = fx::tensor::kClassConst;
    auto store = [&weights](const std::vector<uint8_t> &bytes) {
        const uint32_t at = static_cast<uint32_t>(weights.data.size());
        weights.data.insert(weights.data.end(), bytes.begin(), bytes.end());
        weights.data.resize(aligned(weights.data.size()), 0);
        return at;
    };
    std::vector<uint32_t> constAt{store(addendCodes(spec))};
    for (uint32_t k = 0; k < steps; ++k)
        constAt.push_back(store(stepCodes(spec, k)));
    std::vector<uint32_t> paramAt{
        store(fx::op::addsub_u8_params(ewise(spec.input), ewise(spec.addend), ewise(spec.output))
                  .flags(formFlags(spec.addendForm))
                  .bytes())};
    const QuantParams *running = &spec.output;
    for (uint32_t k = 0; k < steps; ++k) {
        paramAt.push_back(store(stepParams(spec.further[k], *running).bytes()));
        running = &spec.further[k].output;
    }
    weights.size = static_cast<uint32_t>(weights.data.size());
    p.pools.pools.push_back(weights);
    const uint32_t constPool = static_cast<uint32_t>(p.pools.pools.size());
    const std::vector<uint32_t> paramDims{1, 1, 1, fx::op::EwiseParams::kBytes / 4};

    p.inputs.push_back(flatTensor("ff", spec.dims, nullptr, fx::tensor::bp_old_null()));
    p.outputs.push_back(flatTensor("ff", spec.dims, nullptr, fx::tensor::bp_old_null()));
    const std::vector<uint32_t> zero{0, 0, 0, 0};
    p.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(zero))); // input 0
    p.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(spec.dims)));
    p.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(zero))); // output 0
    p.records.push_back(fx::pickle::const_record(15, flatTensor("fB", constDims(spec, spec.addendForm), &spec.addend,
                                                                fx::tensor::bp_old(constPool, constAt[0]))));
    for (uint32_t k = 0; k < steps; ++k)
        p.records.push_back(fx::pickle::const_record(
            16 + k, flatTensor("fB", constDims(spec, spec.further[k].form), &spec.further[k].constant,
                               fx::tensor::bp_old(constPool, constAt[1 + k]))));
    const uint32_t firstParam = 9 + steps;
    for (uint32_t k = 0; k <= steps; ++k)
        p.records.push_back(fx::pickle::const_record(
            16 + steps + k, flatTensor("fi", paramDims, nullptr, fx::tensor::bp_old(constPool, paramAt[k]))));
    p.listless = static_cast<unsigned>(p.records.size());

    uint32_t at = 0;
    auto place = [&](uint32_t bytes) {
        const uint32_t offset = at;
        at += bytes;
        return fx::tensor::bp_old(workPool, offset);
    };
    uint32_t next = firstParam + 1 + steps; // the position the next operator output takes
    uint64_t id = kFirstOpId;
    p.records.push_back(
        op("*Input@ff.s4*3.", id++, {0, 3, 4, 5}, {flatTensor("ff", spec.dims, nullptr, place(floatBytes))}));
    const uint32_t floatIn = next++;
    p.records.push_back(
        op("Quantize@fB.ff", id++, {0, floatIn}, {flatTensor("fB", spec.dims, &spec.input, place(codeBytes))}));
    const uint32_t quantized = next++;
    p.records.push_back(op(kAddSubKey, id++, {0, quantized, 8, firstParam},
                           {flatTensor("fB", spec.dims, &spec.output, place(codeBytes))}));
    uint32_t value = next++;
    if (spec.inputReadTwice) {
        p.records.push_back(
            op("Quantize@fB.ff", id++, {0, floatIn}, {flatTensor("fB", spec.dims, &spec.input, place(codeBytes))}));
        ++next;
    }
    for (uint32_t k = 0; k < steps; ++k) {
        p.records.push_back(op(stepKey(spec.further[k].op), id++, {0, value, 9 + k, firstParam + 1 + k},
                               {flatTensor("fB", spec.dims, &spec.further[k].output, place(codeBytes))}));
        value = next++;
    }
    p.records.push_back(
        op("Dequantize@ff.fB", id++, {0, value}, {flatTensor("ff", spec.dims, nullptr, place(floatBytes))}));
    const uint32_t result = next++;
    p.records.push_back(op("*Output@ff.s4*2.", id++, {0, result, 6, 7}));
    if (spec.resultReadTwice)
        p.records.push_back(op("Quantize@fB.ff", id++, {0, result},
                               {flatTensor("fB", spec.dims, &spec.further.back().output, place(codeBytes))}));
    return fx::pickle::pickle(p);
}

std::vector<float> quantAddModel(const QuantAddSpec &spec, const std::vector<float> &input) {
    const std::vector<uint8_t> c = addendCodes(spec);
    std::vector<std::vector<uint8_t>> further;
    for (size_t k = 0; k < spec.further.size(); ++k)
        further.push_back(stepCodes(spec, k));
    std::vector<float> out(input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        // Flat tensors hold the channel fastest, so a per-channel constant repeats with the depth.
        const float sum = real(quantize(input[i], spec.input), spec.input) + real(c[i % c.size()], spec.addend);
        float v = real(quantize(sum, spec.output), spec.output);
        for (size_t k = 0; k < spec.further.size(); ++k) {
            const FurtherStep &f = spec.further[k];
            const uint8_t code = further[k][i % further[k].size()];
            v = real(quantize(apply(f.op, v, real(code, f.constant)), f.output), f.output);
        }
        out[i] = v;
    }
    return out;
}

float quantAddTolerance(const QuantAddSpec &spec) {
    float tolerance = spec.output.scale;
    for (size_t k = 0; k < spec.further.size(); ++k) {
        const FurtherStep &f = spec.further[k];
        float factor = 1.0f;
        if (f.op == FurtherStep::Op::Mul)
            for (uint8_t code : stepCodes(spec, k))
                factor = std::max(factor, std::fabs(real(code, f.constant)));
        tolerance = tolerance * factor + f.output.scale;
    }
    return tolerance * 1.001f;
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
        c->graph.nodeNames = g.opNames;
        TensorSpec in{.id = 1,
                      .name = "input",
                      .type = NYRA_TENSOR_TYPE_APP_WRITE,
                      .dataType = NYRA_DATATYPE_FLOAT_32,
                      .dims = g.dims};
        TensorSpec out{.id = 2,
                       .name = "output",
                       .type = NYRA_TENSOR_TYPE_APP_READ,
                       .dataType = NYRA_DATATYPE_FLOAT_32,
                       .dims = g.outDims.empty() ? g.dims : g.outDims};
        c->input(in).output(out);
        blob.graphs.push_back(c.get());
        composed.push_back(std::move(c));
    }
    return composeContextBinary(composeContextBlob(blob));
}

std::map<uint32_t, std::string> quantAddOpNames(const QuantAddSpec &spec) {
    std::vector<std::string> names{"input", "quantize", "add"};
    for (const FurtherStep &f : spec.further)
        names.push_back(f.op == FurtherStep::Op::Mul       ? "multiply"
                        : f.op == FurtherStep::Op::Sub     ? "subtract"
                        : f.op == FurtherStep::Op::Maximum ? "maximum"
                                                           : "minimum");
    names.insert(names.end(), {"dequantize", "output"});
    std::map<uint32_t, std::string> byId;
    uint32_t id = kFirstOpId;
    for (std::string &n : names)
        byId[id++] = std::move(n);
    return byId;
}

std::vector<uint8_t> quantAddContextBinary(const std::vector<NamedGraph> &graphs, uint32_t priority) {
    std::vector<SerializedGraph> serialized;
    for (const NamedGraph &g : graphs)
        serialized.push_back({g.name, quantAddPickle(g.spec), g.spec.dims,
                              g.opNamed ? quantAddOpNames(g.spec) : std::map<uint32_t, std::string>{}});
    return contextBinaryOf(serialized, priority);
}

std::vector<NamedGraph> demoGraphs() {
    using Op = FurtherStep::Op;
    using Form = ConstForm;
    auto step = [](Op op, QuantParams constant, Form form) {
        FurtherStep s;
        s.op = op;
        s.constant = constant;
        s.form = form;
        return s;
    };
    QuantAddSpec main;
    main.dims = {1, 16, 16, 32};
    main.further = {step(Op::Mul, {1.0f / 128, 0}, Form::Full), step(Op::Sub, {1.0f / 64, 128}, Form::Depth),
                    step(Op::Maximum, {1.0f / 32, 160}, Form::Full), step(Op::Minimum, {1.0f / 32, 64}, Form::Depth)};
    QuantAddSpec second;
    second.dims = {1, 4, 4, 8};
    second.output = {1.0f / 8, 100};
    second.addendForm = Form::Depth;
    return {{"demo_chain", main, true}, {"demo_small", second, true}};
}

namespace {

// The shape constants of the Input and Output operators (table positions 3 to 7), as records 10 to 14.
void addShapeRecords(fx::pickle::PickleSpec &p, const std::vector<uint32_t> &dims) {
    const std::vector<uint32_t> zero{0, 0, 0, 0};
    p.records.push_back(fx::pickle::const_record(10, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(11, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(12, fx::op::shape_tensor(zero)));
    p.records.push_back(fx::pickle::const_record(13, fx::op::shape_tensor(dims)));
    p.records.push_back(fx::pickle::const_record(14, fx::op::shape_tensor(zero)));
}

// Table positions: graph input 1, graph output 2, shape constants 3 to 7, the constant 8 when there is one (read
// by no operator), then the input operator's tensor.
fx::graph::WordStream copyPickleOf(const std::vector<uint32_t> &dims, const std::vector<uint8_t> *constant,
                                   fx::pickle::PickleLayout *layout) {
    fx::pickle::PickleSpec p;
    fx::tensor::PoolSpec work;
    work.size = aligned(4 * elementCount(dims));
    p.pools.pools.push_back(work);
    const uint32_t workPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool
    p.inputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    p.outputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    addShapeRecords(p, dims);
    uint32_t inputTensor = 8;
    if (constant != nullptr) {
        fx::tensor::PoolSpec weights;
        weights.flags = fx::tensor::kClassConst;
        weights.size = static_cast<uint32_t>(constant->size());
        weights.data = *constant;
        p.pools.pools.push_back(weights);
        const uint32_t constPool = static_cast<uint32_t>(p.pools.pools.size());
        const QuantParams q{1.0f / 128, 128};
        const std::vector<uint32_t> constDims{1, 1, static_cast<uint32_t>(constant->size() / 256), 256};
        p.records.push_back(
            fx::pickle::const_record(15, flatTensor("fB", constDims, &q, fx::tensor::bp_old(constPool, 0))));
        ++inputTensor;
    }
    p.listless = static_cast<unsigned>(p.records.size());
    p.records.push_back(
        op("*Input@ff.s4*3.", 100, {0, 3, 4, 5}, {flatTensor("ff", dims, nullptr, fx::tensor::bp_old(workPool, 0))}));
    p.records.push_back(op("*Output@ff.s4*2.", 101, {0, inputTensor, 6, 7}));
    return fx::pickle::pickle(p, layout);
}

} // namespace

// Table positions: graph input 1, graph output 2, shape constants 3 to 7, the constant 8, then the input
// operator's tensor and the operator's result.
fx::graph::WordStream binaryOpPickle(const std::vector<uint32_t> &dims, const std::string &key,
                                     const std::vector<float> &constant) {
    const uint32_t bytes = aligned(4 * elementCount(dims));
    fx::pickle::PickleSpec p;
    fx::tensor::PoolSpec work;
    work.size = 2 * bytes;
    p.pools.pools.push_back(work);
    const uint32_t workPool = static_cast<uint32_t>(p.pools.pools.size()); // pools count from 1, after the TCM pool
    fx::tensor::PoolSpec weights;
    weights.flags = fx::tensor::kClassConst;
    weights.data.resize(bytes, 0);
    std::memcpy(weights.data.data(), constant.data(), std::min<size_t>(bytes, 4 * constant.size()));
    weights.size = bytes;
    p.pools.pools.push_back(weights);
    const uint32_t constPool = static_cast<uint32_t>(p.pools.pools.size());
    p.inputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    p.outputs.push_back(flatTensor("ff", dims, nullptr, fx::tensor::bp_old_null()));
    addShapeRecords(p, dims);
    p.records.push_back(
        fx::pickle::const_record(15, flatTensor("ff", dims, nullptr, fx::tensor::bp_old(constPool, 0))));
    p.listless = static_cast<unsigned>(p.records.size());
    p.records.push_back(
        op("*Input@ff.s4*3.", 100, {0, 3, 4, 5}, {flatTensor("ff", dims, nullptr, fx::tensor::bp_old(workPool, 0))}));
    p.records.push_back(
        op(key, 101, {0, 9, 8}, {flatTensor("ff", dims, nullptr, fx::tensor::bp_old(workPool, bytes))}));
    p.records.push_back(op("*Output@ff.s4*2.", 102, {0, 10, 6, 7}));
    return fx::pickle::pickle(p, nullptr);
}

fx::graph::WordStream copyPickle(const std::vector<uint32_t> &dims) {
    return copyPickleOf(dims, nullptr, nullptr);
}

fx::graph::WordStream copyPickleWithConstant(const std::vector<uint32_t> &dims, const std::vector<uint8_t> &constant,
                                             fx::pickle::PickleLayout *layout) {
    return copyPickleOf(dims, &constant, layout);
}

} // namespace support
