// Graph input and output copies fused into the operator beside them.
//
// A plain input operator copies the caller's buffer into a graph tensor that, in many graphs, exactly one
// operator reads, the next one on the main list. When the two tensors have one type, quantization and
// dims, that reader can take the caller's buffer itself: the copy's bytes are the buffer's bytes and
// nothing writes the buffer before the reader is done. Likewise the operator just before a flat output
// copy can write the caller's output buffer itself when the copy would move every byte it wrote and nothing
// else. Compile pairs such entries; each execution checks what the caller bound and, where anything
// differs, runs the copies as they stand. A graph tensor points at a caller's buffer only while the paired
// operator's entry runs.

#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kxn/graph.h"
#include "kxn/io_roles.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/runlists.h"
#include "kxn/shape_tensor.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace {

using kxn::Executable;
using kxn::InputFusion;
using kxn::OutputFusion;

bool flat(const Tensor &t) {
    Tensor::tensor_blockinfo info{};
    t.clone_util(nullptr, nullptr, &info);
    return info.chunked == 0 && info.indirect == 0;
}

std::uint64_t elements(const Tensor &t) {
    std::uint64_t n = 1;
    for (unsigned i = 0; i < t.rank(); ++i)
        n *= t.dim(i);
    return n;
}

// Every element lies where row-major order over the current dims puts it: current, maximum and stored
// dims agree.
bool dense(const Tensor &t) {
    for (unsigned i = 0; i < t.rank(); ++i)
        if (t.dim(i) != t.max_dim(i)) return false;
    const std::uint64_t n = elements(t);
    return t.valid_storage_elements() == n && t.total_storage_elements() == n;
}

// A graph tensor without a dynamic shape keeps the dims the restore gave it.
template <unsigned N> bool static_shape(const kxn::ShapeFlags *s) {
    const auto *shape = dynamic_cast<const ShapeInterface<N> *>(s);
    return shape != nullptr && shape->dynamic == 0;
}
bool dims_fixed(const Tensor *t) {
    if (t == nullptr) return false;
    const kxn::ShapeFlags *s = t->get_dynamic_shape_obj();
    switch (t->rank()) {
    case 1:
        return static_shape<1>(s);
    case 2:
        return static_shape<2>(s);
    case 3:
        return static_shape<3>(s);
    case 4:
        return static_shape<4>(s);
    case 5:
        return static_shape<5>(s);
    case 6:
        return static_shape<6>(s);
    default:
        return false;
    }
}

bool same_type(const Tensor &a, const Tensor &b) {
    const DTypeScaleOffset x = a.get_dtype_intfc(), y = b.get_dtype_intfc();
    return x.dtype == y.dtype && x.offset == y.offset && std::memcmp(&x.scale, &y.scale, sizeof x.scale) == 0;
}

bool same_dims(const Tensor &a, const Tensor &b) {
    if (a.rank() != b.rank()) return false;
    for (unsigned i = 0; i < a.rank(); ++i)
        if (a.dim(i) != b.dim(i)) return false;
    return true;
}

bool overlaps(const void *p, std::size_t n, const void *q, std::size_t m) {
    const auto a = reinterpret_cast<std::uintptr_t>(p), b = reinterpret_cast<std::uintptr_t>(q);
    return n != 0 && m != 0 && a < b + m && b < a + n;
}

bool overlaps(const void *p, std::size_t n, const Tensor *t) {
    if (t == nullptr) return false;
    auto *m = const_cast<Tensor *>(t);
    return overlaps(p, n, m->raw_data(), m->total_storage_bytes());
}

// Whether [p, p + n) touches any caller buffer bound as a graph input (inputs) or output (!inputs).
bool on_bound_buffers(const void *p, std::size_t n, Graph &g, bool inputs) {
    const unsigned count = inputs ? g.input_count() : g.output_count();
    for (unsigned j = 0; j < count; ++j)
        if (overlaps(p, n, g.get_input_output_tensor(static_cast<int>(j), inputs))) return true;
    return false;
}

// Whether [p, p + n) touches one of op's first `count` inputs (inputs) or outputs (!inputs).
bool on_operands(const void *p, std::size_t n, const Op &op, unsigned count, bool inputs) {
    for (unsigned j = 0; j < count; ++j)
        if (overlaps(p, n, op.get_input_output(j, inputs))) return true;
    return false;
}

// Runs entry e with the staged tensor over buffer p, and gives the tensor its own storage back, also when the
// entry throws: a later run must never copy into a caller's buffer of an earlier one.
int run_over(const Executable::ExecType &e, Tensor &staged, void *p, kxn::OpGraph *graph, kxn::OsS context) {
    struct Lend {
        Tensor &t;
        void *const own;
        Lend(Tensor &t_, void *p_) : t(t_), own(t_.raw_data()) { t.set_raw_data_despite_danger(p_); }
        ~Lend() { t.set_raw_data_despite_danger(own); }
        Lend(const Lend &) = delete;
        Lend &operator=(const Lend &) = delete;
    } lend(staged, p);
    return e.func(e.data, graph, context);
}

// The operator whose default entry e is, among ops; null for any other entry.
const Op *entry_op(const Executable::ExecType &e, const std::unordered_set<const void *> &ops) {
    if (e.func != Executable::execute_address(nullptr) || ops.count(e.data) == 0) return nullptr;
    return static_cast<const Op *>(static_cast<const Executable *>(e.data));
}

// The graph input or output a selector names; -1 for a persistent state tensor (kind 1), which is the
// graph's own memory and may be written and read again within one execution.
int selected_index(const Op &op, unsigned operand) {
    const auto *sel = dynamic_cast<const TensorShape<4> *>(op.get_input_output(operand, true));
    if (sel == nullptr || sel->dims()[2] == 1) return -1;
    return static_cast<int>(sel->dims()[3]);
}

// The copies' own debug lines are written at priorities above 10: the copies run then.
bool quiet() {
    return GetLogPriorityLevel() <= 10;
}

bool float_aligned(const void *p) {
    return p != nullptr && reinterpret_cast<std::uintptr_t>(p) % alignof(float) == 0;
}

// --- inputs ---

// Graph input tensor `in` lies as the staged tensor does: the copy's bytes would be the caller's bytes, in
// the same places. The copy refuses ranks above 4.
bool input_fits(Tensor &in, const InputFusion &f) {
    return in.rank() <= 4 && flat(in) && dense(in) && same_dims(in, *f.staged) &&
           (f.staged_dense >= 0 ? f.staged_dense != 0 : dense(*f.staged)) &&
           in.total_storage_bytes() == f.staged->total_storage_bytes();
}

// The reader may take graph input k in place of the copy for this execution.
bool caller_input_serves(const InputFusion &f, Graph &g) {
    if (!quiet() || f.input_index < 0 || static_cast<unsigned>(f.input_index) >= g.input_count()) return false;
    Tensor *in = g.get_input_output_tensor(f.input_index, true);
    // An execution of a graph with dynamic inputs may give the input other dims: it is looked at again.
    const bool known = f.input_fits >= 0 && g.options.dynamic_graph_input == 0;
    if (in == nullptr || !(known ? f.input_fits != 0 : input_fits(*in, f)) || !same_type(*in, *f.staged)) return false;
    const void *p = in->raw_data();
    const std::size_t bytes = f.staged->total_storage_bytes();
    if (!float_aligned(p)) return false;
    // Nothing may write the caller's buffer while the reader still reads it: no graph output lies on it, and
    // neither do the reader's own outputs.
    return !on_bound_buffers(p, bytes, g, false) && !on_operands(p, bytes, *f.reader, f.reader_outputs, false);
}

int input_copy_entry(const void *data, kxn::OpGraph *graph, kxn::OsS context) {
    auto &f = *static_cast<InputFusion *>(const_cast<void *>(data));
    f.deferred = caller_input_serves(f, *static_cast<Graph *>(graph));
    return f.deferred ? 0 : f.copy.func(f.copy.data, graph, context);
}

int input_reader_entry(const void *data, kxn::OpGraph *graph, kxn::OsS context) {
    auto &f = *static_cast<InputFusion *>(const_cast<void *>(data));
    if (!f.deferred) return f.reader_entry.func(f.reader_entry.data, graph, context);
    f.deferred = false;
    ++f.taken;
    Tensor *in = static_cast<Graph *>(graph)->get_input_output_tensor(f.input_index, true);
    return run_over(f.reader_entry, *f.staged, in->raw_data(), graph, context);
}

// --- outputs ---

// The staged tensor holds, densely, as many elements as the writer's first input.
bool staged_fits(const OutputFusion &f) {
    const Tensor *source = f.writer->get_input_output(0, true);
    return dense(*f.staged) && source != nullptr && elements(*source) == elements(*f.staged);
}

// The caller's output buffer for graph output k, when the writer may write it in place of the copy: the
// copy would move the staged tensor's every byte to the buffer's start, the writer writes every one of them,
// and the buffer is nothing the writer reads.
Tensor *caller_output_serving(const OutputFusion &f, Graph &g) {
    if (!quiet() || f.output_index < 0 || static_cast<unsigned>(f.output_index) >= g.output_count()) return nullptr;
    Tensor *dst = g.get_input_output_tensor(f.output_index, false);
    if (dst == nullptr || !(f.staged_fits >= 0 ? f.staged_fits != 0 : staged_fits(f))) return nullptr;
    void *p = dst->raw_data();
    const std::size_t bytes = f.staged->total_storage_bytes();
    if (!float_aligned(p) || dst->total_storage_bytes() < bytes) return nullptr;
    return on_bound_buffers(p, bytes, g, true) || on_operands(p, bytes, *f.writer, f.writer_inputs, true) ? nullptr
                                                                                                          : dst;
}

int output_writer_entry(const void *data, kxn::OpGraph *graph, kxn::OsS context) {
    auto &f = *static_cast<OutputFusion *>(const_cast<void *>(data));
    f.written = false;
    Tensor *dst = caller_output_serving(f, *static_cast<Graph *>(graph));
    if (dst == nullptr) return f.writer_entry.func(f.writer_entry.data, graph, context);
    const int status = run_over(f.writer_entry, *f.staged, dst->raw_data(), graph, context);
    f.written = status == 0;
    f.taken += f.written ? 1 : 0;
    return status;
}

int output_copy_entry(const void *data, kxn::OpGraph *graph, kxn::OsS context) {
    auto &f = *static_cast<OutputFusion *>(const_cast<void *>(data));
    if (!f.written) return f.copy.func(f.copy.data, graph, context);
    f.written = false;
    return 0;
}

// --- pairing ---

struct Uses {
    std::unordered_map<const Tensor *, unsigned> readers, writers;
    std::unordered_set<const Tensor *> io; // the graph's input and output tensors
    // Some operator does not show its operands (a wrapper, a memory transfer, a synchronisation): it might
    // read or write any tensor, so nothing is paired.
    bool opaque = false;

    // The staged tensor passes between exactly one writer and one reader and is none of the graph's own.
    bool private_link(const Tensor *t) {
        return t != nullptr && io.count(t) == 0 && readers[t] == 1 && writers[t] == 1 && flat(*t);
    }
};

Uses tensor_uses(const kxn::RunLists &rl, Graph &g) {
    Uses u;
    for (const GraphData::RunListSet &set : rl.sets)
        for (const Op *op : set.ops) {
            if (op == nullptr || op->is_const()) continue;
            std::unordered_set<const Tensor *> seen;
            auto read = [&](const Tensor *t) {
                if (t != nullptr && seen.insert(t).second) ++u.readers[t];
            };
            if (const auto *v = dynamic_cast<const kxn::VariadicOpBase *>(op); v != nullptr) {
                // Their operands are their own arrays, not the operator interface's.
                for (std::uint32_t i = 0; i < v->n_inputs; ++i)
                    read(v->inputs[i]);
                for (std::uint32_t i = 0; i < v->n_outputs; ++i)
                    if (v->outputs[i] != nullptr) ++u.writers[v->outputs[i].get()];
                continue;
            }
            const auto [ni, no] = op->num_inputs_outputs();
            u.opaque = u.opaque || (ni == 0 && no == 0);
            for (unsigned i = 0; i < ni; ++i)
                read(op->get_input_output(i, true));
            for (unsigned i = 0; i < no; ++i)
                if (const Tensor *t = op->get_input_output(i, false); t != nullptr) ++u.writers[t];
        }
    for (unsigned j = 0; j < g.input_count(); ++j)
        u.io.insert(g.get_input_output_tensor(static_cast<int>(j), true));
    for (unsigned j = 0; j < g.output_count(); ++j)
        u.io.insert(g.get_input_output_tensor(static_cast<int>(j), false));
    return u;
}

// The reader reads the staged tensor and writes neither it nor a graph input or output.
bool reads_only(const Op &reader, const Tensor *staged, const Uses &u) {
    const auto [ni, no] = reader.num_inputs_outputs();
    bool reads = false;
    for (unsigned j = 0; j < ni; ++j)
        reads = reads || reader.get_input_output(j, true) == staged;
    auto *s = const_cast<Tensor *>(staged);
    for (unsigned j = 0; j < no; ++j) {
        const Tensor *o = reader.get_input_output(j, false);
        if (o == nullptr || u.io.count(o) != 0 || overlaps(s->raw_data(), s->total_storage_bytes(), o)) return false;
    }
    return reads;
}

// The writer's output 0 is the staged tensor, and none of its inputs lies on it.
bool writes_apart(const Op &writer, const Tensor *staged) {
    if (writer.get_input_output(0, false) != staged) return false;
    auto *s = const_cast<Tensor *>(staged);
    const unsigned ni = writer.num_inputs_outputs().first;
    for (unsigned j = 0; j < ni; ++j)
        if (overlaps(s->raw_data(), s->total_storage_bytes(), writer.get_input_output(j, true))) return false;
    return ni != 0;
}

// Entries i and i + 1 run through record f: their own (function, data) pairs are kept in first and second,
// their checkpoint words stay.
template <class Record>
void route_pair(std::vector<Executable::ExecType> &exec, std::size_t i, Record &f, Executable::ExecType &first,
                Executable::ExecType &second, Executable::ExecuteFn first_fn, Executable::ExecuteFn second_fn) {
    first = exec[i];
    second = exec[i + 1];
    exec[i].func = first_fn;
    exec[i].data = &f;
    exec[i + 1].func = second_fn;
    exec[i + 1].data = &f;
}

} // namespace

namespace kxn {

void RunLists::fuse_io_copies(Graph &g) {
    input_fusions.clear();
    output_fusions.clear();
    GraphData::RunListSet &main = sets[GraphData::kMainList];
    std::unordered_set<const void *> main_ops;
    for (const Op *op : main.ops)
        main_ops.insert(static_cast<const Executable *>(op));
    Uses uses = tensor_uses(*this, g);
    if (uses.opaque) return;
    // An output copy keeps its place only against what runs beside the main list: with background entries,
    // another operator could write the same caller's buffer between the writer and the copy.
    bool main_only = true;
    for (unsigned l = 0; l < GraphData::kNumLists; ++l)
        main_only = main_only && (l == GraphData::kMainList || sets[l].ops.empty());
    // Records are never moved once entries point at them.
    input_fusions.reserve(main.exec.size());
    output_fusions.reserve(main.exec.size());
    std::vector<bool> paired(main.exec.size(), false);
    for (std::size_t i = 0; i + 1 < main.exec.size(); ++i) {
        const Op *first = entry_op(main.exec[i], main_ops), *second = entry_op(main.exec[i + 1], main_ops);
        if (first == nullptr || second == nullptr || paired[i]) continue;
        if (has_io_role(*first, IoRole::whole_input_copy) && has_io_role(*second, IoRole::flat_reader)) {
            const Tensor *staged = first->get_input_output(0, false);
            const int k = selected_index(*first, 0);
            if (k < 0 || !uses.private_link(staged) || !reads_only(*second, staged, uses)) continue;
            InputFusion &f = input_fusions.emplace_back();
            f.reader = second;
            f.reader_outputs = second->num_inputs_outputs().second;
            f.staged = const_cast<Tensor *>(staged);
            if (dims_fixed(staged)) f.staged_dense = dense(*staged) ? 1 : 0;
            f.input_index = k;
            Tensor *in = static_cast<unsigned>(k) < g.input_count() ? g.get_input_output_tensor(k, true) : nullptr;
            if (in != nullptr && dims_fixed(in) && dims_fixed(staged)) f.input_fits = input_fits(*in, f) ? 1 : 0;
            route_pair(main.exec, i, f, f.copy, f.reader_entry, &input_copy_entry, &input_reader_entry);
        } else if (main_only && has_io_role(*first, IoRole::whole_flat_writer) &&
                   has_io_role(*second, IoRole::whole_output_copy)) {
            const Tensor *staged = second->get_input_output(0, true);
            const int k = selected_index(*second, 2);
            if (k < 0 || !uses.private_link(staged) || !writes_apart(*first, staged)) continue;
            OutputFusion &f = output_fusions.emplace_back();
            f.writer = first;
            f.writer_inputs = first->num_inputs_outputs().first;
            f.staged = const_cast<Tensor *>(staged);
            if (dims_fixed(staged) && dims_fixed(first->get_input_output(0, true)))
                f.staged_fits = staged_fits(f) ? 1 : 0;
            f.output_index = k;
            route_pair(main.exec, i, f, f.writer_entry, f.copy, &output_writer_entry, &output_copy_entry);
        } else {
            continue;
        }
        // An entry takes part in one pair.
        paired[i + 1] = true;
    }
}

} // namespace kxn
