/*
 * Turns a translation run into data that a test can inspect. Each static entry copies its
 * arguments into a RecordedNode and passes it to record(), which appends it to the active recorder
 * and looks up the return value. The entries receive no recorder pointer, so a static slot holds
 * the current one. The constructor fills that slot and the destructor puts back the previous
 * occupant, so nested recorders must end in reverse order of construction. A recorder must be
 * alive whenever an entry runs.
 */
#ifndef TESTS_SUPPORT_RECORDING_ENGINE_H
#define TESTS_SUPPORT_RECORDING_ENGINE_H

// An engine that records the nodes handed to its four node-building entries (ids, op names, inputs,
// output descriptions, constant bytes, shape and axis fix-ups) and answers scripted results: the entries
// have the engine's signatures, so translation takes them where it takes the engine's own. One recorder is
// active at a time (the entries are plain functions).

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nyra/kestrel_nn.h"
#include "nyra/lumo/router/OpTranslation.h"

namespace support {

struct RecordedNode {
    enum Kind { Op, Const, Shape, Axis } kind = Op;
    uint32_t id = 0;
    std::string name;
    std::vector<kestrel_nn_inputdef> inputs;
    std::vector<kestrel_nn_iodef> outputs;
    std::vector<uint8_t> data;
    // Tells a constant passed with a null pointer from one passed with zero bytes, since data is
    // empty in both cases.
    bool nullData = false;
    std::vector<uint32_t> dims;
    // Axis fix-ups: the source constant and the backfill.
    uint32_t source = 0, backfill = 0;
};

class RecordingEngine {
public:
    RecordingEngine() : saved_(active()) { active() = this; }
    ~RecordingEngine() { active() = saved_; }
    RecordingEngine(const RecordingEngine &) = delete;
    RecordingEngine &operator=(const RecordingEngine &) = delete;

    // Scripted answers: the n-th call (0 first) of a kind answers the value; others 0.
    std::map<size_t, int> opAnswers, constAnswers, shapeAnswers, axisAnswers;
    // In call order across all kinds. The scripted answers are numbered by counting these, so
    // clearing the list restarts the numbering.
    std::vector<RecordedNode> nodes;

    // The pointers refer into nodes and may dangle once another call is recorded.
    std::vector<const RecordedNode *> of(RecordedNode::Kind kind) const {
        std::vector<const RecordedNode *> out;
        for (const auto &n : nodes)
            if (n.kind == kind) out.push_back(&n);
        return out;
    }
    // Axis fix-ups carry an id too and shape fix-ups keep id 0, so both kinds are skipped. With
    // duplicate ids the earliest node wins.
    const RecordedNode *byId(uint32_t id) const {
        for (const auto &n : nodes)
            if (n.id == id && (n.kind == RecordedNode::Op || n.kind == RecordedNode::Const)) return &n;
        return nullptr;
    }
    // Needs at least one recorded operator.
    const RecordedNode &lastOp() const { return *of(RecordedNode::Op).back(); }

    // The table is shared by all recorders: calls through it reach the active one, not necessarily
    // the object it was obtained from.
    const nyra::lumo::EngineNodeFunctions &functions() const {
        static const nyra::lumo::EngineNodeFunctions fns{&appendNode, &appendConst, &fixupShape, &fixupAxis};
        return fns;
    }

    static int appendNode(uint64_t, uint32_t, uint32_t id, const char *name, const kestrel_nn_inputdef *in,
                          uint32_t nIn, const kestrel_nn_iodef *out, uint32_t nOut) {
        RecordedNode n;
        n.kind = RecordedNode::Op;
        n.id = id;
        n.name = name != nullptr ? name : "";
        if (nIn != 0) n.inputs.assign(in, in + nIn);
        if (nOut != 0) n.outputs.assign(out, out + nOut);
        return active()->record(std::move(n), active()->opAnswers);
    }
    static int appendConst(uint64_t, uint32_t, uint32_t id, const kestrel_nn_iodef *def, const uint8_t *data,
                           uint32_t size) {
        RecordedNode n;
        n.kind = RecordedNode::Const;
        n.id = id;
        n.outputs.push_back(*def);
        n.nullData = data == nullptr;
        if (data != nullptr) n.data.assign(data, data + size);
        return active()->record(std::move(n), active()->constAnswers);
    }
    static int fixupShape(uint64_t, uint32_t, const kestrel_nn_inputdef *input, const uint32_t *dims, uint32_t rank) {
        RecordedNode n;
        n.kind = RecordedNode::Shape;
        n.inputs.push_back(*input);
        n.dims.assign(dims, dims + rank);
        return active()->record(std::move(n), active()->shapeAnswers);
    }
    static int fixupAxis(uint64_t, uint32_t, uint32_t source, uint32_t id, uint32_t backfill) {
        RecordedNode n;
        n.kind = RecordedNode::Axis;
        n.id = id;
        n.source = source;
        n.backfill = backfill;
        return active()->record(std::move(n), active()->axisAnswers);
    }

private:
    // The index counts earlier nodes of the same kind, so it is taken before the push. With
    // opAnswers {1: 5}, the calls op, const, op return 0, 0, 5. A call answered with an error is
    // still recorded.
    int record(RecordedNode n, const std::map<size_t, int> &answers) {
        size_t index = 0;
        for (const auto &m : nodes)
            index += m.kind == n.kind;
        nodes.push_back(std::move(n));
        const auto it = answers.find(index);
        return it == answers.end() ? 0 : it->second;
    }
    static RecordingEngine *&active() {
        static RecordingEngine *current = nullptr;
        return current;
    }
    RecordingEngine *saved_;
};

// Copies bytes because the buffer need not be aligned for T. A trailing partial value is dropped:
// 10 bytes read as 4-byte values give 2.
template <typename T> std::vector<T> valuesOf(const std::vector<uint8_t> &bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
}

} // namespace support

#endif
