#ifndef TESTS_SUPPORT_OP_TESTER_H
#define TESTS_SUPPORT_OP_TESTER_H

// Runs one operator the way the engine meets it: the case is written as a serialized graph (graph inputs,
// constants, the operator's record with its output tensors), restored through the C interface, so that
// the operator is found in the registry by its type signature, executed, and its outputs compared with a
// reference, code for code or within a tolerance on the real values.
//
//     fx::OpTester("Check")
//         .input(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}))
//         .param(fx::TensorArg("ff", {1, 1, 1, 4}).data<float>({1, 2, 3, 4}))
//         .expect_status(0)
//         .run();
//
// Inputs are graph inputs bound to caller buffers at each execution (flat layouts); parameters are
// constants stored with the graph (flat or block-table layouts). Operands reach the operator in the order
// they were added.
//
// One case over a family: run_each_variant() loops over the registered signatures of the name (a failure
// names the variant), or a parameterized suite takes one test per signature:
//
//     INSTANTIATE_TEST_SUITE_P(All, ReluVariant, ::testing::ValuesIn(fx::registered_variants("Relu")),
//                              fx::variant_test_name);
//
// whose body builds the case and calls recode_for(GetParam()) before run().

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kxn/dtype.h"
#include "kxn/layout_traits.h"
#include "kxn/tensor.h"
#include "support/graph_writer.h"
#include "support/op_writer.h"
#include "support/runlist_writer.h"
#include "support/tensor_writer.h"

class Graph;
class Op;

namespace fx {

// What a tensor type code stands for, from the engine's type table.
struct TensorTypeFacts {
    std::string_view code;
    DType dtype = DType::UNKNOWN;
    unsigned element_bytes = 0;
    unsigned rank = 0;
    bool quantized = false;
    bool tcm = false;
    Ldefs::Family family = Ldefs::Family::Flat;
    // Block-table layouts: rows and columns of a 2048-byte block (32 channels deep), and the element
    // index of (h, w, d) inside its block.
    unsigned block_h = 0, block_w = 0;
    unsigned (*in_block)(unsigned h, unsigned w, unsigned d) = nullptr;
    // Weight layouts: the byte of the element at i (coordinates plus pads) for current dims D, and the
    // multiples each stored dim is rounded up to.
    std::size_t (*weight_byte)(const unsigned *D, const std::uint32_t *i) = nullptr;
    unsigned weight_round[4] = {1, 1, 1, 1};

    bool blocked() const { return in_block != nullptr; }
    bool weights() const { return weight_byte != nullptr; }
    // Shape operands ("s1".."s5"): their dims are the record, they hold no elements.
    bool shape() const { return element_bytes == 0; }
    // Blocks of a tensor of these dims, in table order (batch, block row, block column, channel block).
    std::uint32_t blocks(const std::vector<std::uint32_t> &dims) const;
    // The byte of element (b, h, w, d) from the first block's start, blocks stored one after another.
    std::size_t blocked_byte(const std::vector<std::uint32_t> &dims, const std::vector<long> &coords) const;
};
// Null for a code that names no tensor type.
const TensorTypeFacts *tensor_type_facts(std::string_view code);

// One tensor of a case: its type code (layout, element type, memory class), its dims, its quantization
// and its element codes in row-major order.
class TensorArg {
public:
    TensorArg(std::string code, std::vector<std::uint32_t> dims);

    TensorArg &quant(float scale, std::int32_t offset);
    // Element codes; T must have the element type's size.
    template <typename T> TensorArg &data(const std::vector<T> &values) {
        static_assert(std::is_trivially_copyable_v<T>);
        check_element_size(sizeof(T));
        const auto *p = reinterpret_cast<const std::uint8_t *>(values.data());
        bytes_.assign(p, p + values.size() * sizeof(T));
        return *this;
    }
    TensorArg &bytes(std::vector<std::uint8_t> b);
    // The same type under another code (a variant's memory class or layout).
    TensorArg &recode(std::string code);
    // Block-table and weight layouts: the valid region starts this many elements into the stored grid in
    // each dim (b, h, w, d); the stored dims round the rest up to whole blocks (weight groups).
    TensorArg &pad_before(std::vector<std::uint32_t> pads);
    // The flags word of the tensor's shape record (kxn::ShapeFlags), for operators that read its bits.
    TensorArg &shape_flags(std::uint16_t flags) {
        shape_flags_ = flags;
        return *this;
    }
    std::optional<std::uint16_t> shape_flags() const { return shape_flags_; }

    template <typename T> T get(std::size_t i) const {
        check_element(sizeof(T), i);
        T v;
        std::memcpy(&v, bytes_.data() + i * sizeof(T), sizeof(T));
        return v;
    }
    template <typename T> void set(std::size_t i, T v) {
        check_element(sizeof(T), i);
        std::memcpy(bytes_.data() + i * sizeof(T), &v, sizeof(T));
    }
    // The real value of element i: the float, the integer, or (code - offset) * scale.
    double real(std::size_t i) const;
    // Element i as the code it holds (hexadecimal for quantized codes) and its real value.
    std::string describe(std::size_t i) const;

    const std::string &code() const { return code_; }
    const std::vector<std::uint32_t> &dims() const { return dims_; }
    // Zero in every dim unless pad_before set them.
    const std::vector<std::uint32_t> &pads() const { return pads_; }
    // The dims of the stored grid: dims plus the pads, whole blocks for block-table layouts, whole groups
    // for weight layouts.
    std::vector<std::uint32_t> stored_dims() const;
    // Bytes of the stored grid (blocks one after another).
    std::size_t stored_bytes() const;
    // The storage as the engine holds it: each element at its layout's address, padding zero. With
    // valid dims (a dynamic tensor below its max), the first elements of the data are the valid ones in
    // row-major order of those dims, placed where the tensor addresses them at those dims.
    std::vector<std::uint8_t> stored_image(const std::vector<std::uint32_t> *valid_dims = nullptr) const;
    // The tensor as an operator sees it at valid dims: those dims, the first elements of the data.
    TensorArg valid_view(const std::vector<std::uint32_t> &valid_dims) const;
    float scale() const { return scale_; }
    std::int32_t offset() const { return offset_; }
    const std::vector<std::uint8_t> &raw() const { return bytes_; }
    std::vector<std::uint8_t> &raw() { return bytes_; }
    const TensorTypeFacts &facts() const { return *facts_; }
    std::size_t elements() const;
    std::size_t storage_bytes() const { return elements() * facts_->element_bytes; }
    // A tensor made without data has none (an output is then checked for its shape and type only).
    bool has_data() const {
        return facts_->shape() || (bytes_.size() == storage_bytes() && (!bytes_.empty() || elements() == 0));
    }

private:
    void check_element_size(std::size_t n) const;
    // Element i exists, with data, and has n bytes.
    void check_element(std::size_t n, std::size_t i) const;

    std::string code_;
    std::vector<std::uint32_t> dims_;
    float scale_ = 1.0f;
    std::int32_t offset_ = 0;
    std::vector<std::uint8_t> bytes_;
    const TensorTypeFacts *facts_;
    std::vector<std::uint32_t> pads_;
    std::optional<std::uint16_t> shape_flags_;
};

// The operator record's form of t (its type code, layout, quantization and dims) with its storage at
// offset of pool (0: bound at execution), blocks one after another: for graphs composed by hand.
fx::op::TensorSpec tensor_record_at(const TensorArg &t, std::uint32_t pool, std::uint32_t offset);

// The operator of this id in a restored graph's run lists (null when none has it).
const Op *find_op(const Graph &g, std::uint64_t id);
// The operator under test in a graph the tester restored (null when it is not in the run lists), for hooks
// that look at its operands before or after an execution.
const Op *tested_op(const Graph &g);

// found against expected element by element: codes, or real values within tolerance (NaN matching NaN).
// A failure lists the first differences with their index, coordinates and the inputs' elements there
// (inputs of the same element count), then how many differ.
::testing::AssertionResult compare_tensors(const std::string &what, const TensorArg &found, const TensorArg &expected,
                                           const std::vector<TensorArg> &inputs, std::optional<double> tolerance);

// The type signature of an operator by the registry's key rule: name, "@", the codes of the outputs then
// of the inputs joined by ".", a run of n equal codes written "code*n".
std::string type_signature(std::string_view name, const std::vector<std::string> &output_codes,
                           const std::vector<std::string> &input_codes);
// The codes of a signature's runs expanded ("qb*2.s4" -> qb, qb, s4); nullopt when the text after "@" is
// not a code list (the engine's "@Name" operators).
std::optional<std::vector<std::string>> signature_codes(std::string_view signature);

// Registered type signatures, in registry order: those of operator `name`, or those that begin with prefix.
std::vector<std::string> registered_variants(std::string_view name);
std::vector<std::string> registered_keys_with_prefix(std::string_view prefix);
// A signature as a test name (letters, digits and '_'), for parameterized suites over the variants.
std::string variant_test_name(const ::testing::TestParamInfo<std::string> &info);

// The record of tensor t whose storage starts at offset of pool (pool 0: bound at execution), blocks one
// after another, with t's quantization; with dynamic shapes it introduces its own dynamic shape.
fx::op::TensorSpec tensor_record(const TensorArg &t, std::uint32_t pool, std::uint32_t offset, bool dynamic = false);

class OpTester {
public:
    // How the operator's record carries its operands.
    enum class Form {
        typical,      // fixed arity: the inputs, then the output tensors
        variadic,     // a count word, the inputs, then the output tensors
        outputs_only, // the output tensors alone
        raw,          // the words given with body() (meta operators' own records)
    };
    // Fills the outputs' data from the inputs (graph inputs and parameters, in operand order); outputs
    // arrive with their dims, codes and quantization set and zeroed data. An output whose data the reference
    // clears is checked for its shape and type only (a scratch output, say).
    using Reference = std::function<void(const std::vector<TensorArg> &inputs, std::vector<TensorArg> &outputs)>;

    // An operator name (the signature is found from the operands) or a full type signature.
    explicit OpTester(std::string op);

    OpTester &op(std::string name_or_signature);
    OpTester &form(Form f);
    // The operator's record after its header is these words (and the output tensors, if any).
    OpTester &body(std::vector<std::uint32_t> words);
    // A memory pool of the graph after the constants' and the outputs' pools; its number in block
    // references and transfer records is 1 + the pools before it (the TCM is pool 1).
    OpTester &pool(fx::tensor::PoolSpec p);
    // Operator records of the main list that run before (precede) or after (follow) the operator.
    OpTester &precede(fx::runlist::RecordSpec r);
    OpTester &follow(fx::runlist::RecordSpec r);
    OpTester &input(TensorArg t);
    // A graph input that the caller binds with other (valid) dims than its record's, for graphs with
    // dynamic shapes; the data holds the valid elements first, densely.
    OpTester &input(TensorArg t, std::vector<std::uint32_t> valid_dims);
    OpTester &param(TensorArg t);
    // A constant whose valid dims are set below its record's (max) dims before the first execution, in a
    // graph with dynamic shapes; the data holds the valid elements first and is stored where the tensor
    // addresses them at those dims. References see it at its valid dims.
    OpTester &param(TensorArg t, std::vector<std::uint32_t> valid_dims);
    // A graph input bound at execution that is not an operand (operators that find it through the graph).
    OpTester &graph_input(TensorArg t);
    // The same, bound with other (valid) dims than its record's, as input(t, valid_dims).
    OpTester &graph_input(TensorArg t, std::vector<std::uint32_t> valid_dims);
    // A graph option given when the graph is restored.
    OpTester &option(std::string name, std::string value);
    // An output of the operator; with data, its expected value (unless a reference is given).
    OpTester &output(TensorArg t);
    // An output whose record has t's (max) dims and that the run leaves at valid_dims; with data, the
    // valid elements first, compared over valid_dims. References fill it at its valid dims.
    OpTester &output(TensorArg t, std::vector<std::uint32_t> valid_dims);
    OpTester &reference(Reference fn);
    // Compares real values within abs_tolerance instead of codes.
    OpTester &tolerance(double abs_tolerance);
    // The real value each element of output 0 should hold and how far from it the element may lie: for
    // operators whose exact meaning is known but whose rounding allows an error that varies by element.
    // Checked besides any reference, in the order of the output's elements (row-major over its dims).
    struct RealBounds {
        std::vector<double> want, allowed;
    };
    using BoundsReference = std::function<RealBounds(const std::vector<TensorArg> &inputs)>;
    OpTester &within(BoundsReference fn);
    // The execution's status (default 0); outputs are compared only when it is 0, unless compare_on_failure
    // asks for them after a failing execution too (that it wrote nothing, say).
    OpTester &expect_status(int status);
    OpTester &compare_on_failure(bool on = true) {
        compare_on_failure_ = on;
        return *this;
    }
    // Looks at the restored graph after a successful execution (its DMA descriptors, for example).
    OpTester &inspect(std::function<void(const Graph &)> fn);
    // A graph output (flat), bound at execution to a caller buffer of buffer_bytes (default: the tensor's
    // storage) that starts filled with fill; with data, the buffer's elements are compared with it after
    // the run. Graph outputs take the graph's output indexes in the order given.
    OpTester &graph_output(TensorArg t, std::optional<std::size_t> buffer_bytes = std::nullopt, std::uint8_t fill = 0);
    // A persistent state tensor (flat), after the graph outputs in the output table; with data, its
    // contents are compared with it after the last run.
    OpTester &persistent_state(TensorArg t);
    // The graph carries dynamic shapes: every tensor record has its own dynamic shape, and the graph takes
    // inputs below their max dims (option dynamic_graph_input).
    OpTester &dynamic_shapes(bool on = true);
    // The graph runs in an environment with vector workers, for operators that spread over them.
    OpTester &on_workers(bool on = true) {
        workers_ = on;
        return *this;
    }
    // The operator's record goes on the vector list, so that one of the environment's vector workers runs it
    // (on that worker's stack); the main list ends once the worker has signalled its own checkpoint word (so the
    // operator must compile to an entry: a placeholder that compiles to none leaves the word unsignalled).
    OpTester &on_vector_worker(bool on = true) {
        workers_ = on;
        vector_list_ = on;
        return *this;
    }
    // Runs the execution n times (default 1); outputs are compared after the last.
    OpTester &executions(unsigned n);
    // Each graph input's buffer ends where an inaccessible page begins, so that a read past its last byte
    // faults; and the bytes of the outputs' pool after each flat output (up to the next 256-byte place,
    // where another tensor could lie) hold a pattern that the run must leave as it was.
    OpTester &guard_buffers(bool on = true);
    // Every byte of a block-table output's blocks outside its valid elements (its storage padding) starts as a
    // pattern that the run must leave as it was.
    OpTester &keep_storage_padding(bool on = true) {
        keep_padding_ = on;
        return *this;
    }
    // Called after the last execution with the graph's output table entry i (persistent state included).
    using OutputCheck = std::function<::testing::AssertionResult(const Tensor &entry, unsigned i)>;
    OpTester &check_graph_outputs(OutputCheck fn);
    // Called with the restored graph before the first execution, and with the graph and the operator after
    // the last one (for what only the graph shows: the operator's class, its DMA descriptors).
    using GraphHook = std::function<void(Graph &graph)>;
    using GraphCheck = std::function<::testing::AssertionResult(Graph &graph, const Op &op)>;
    OpTester &before_execution(GraphHook fn);
    OpTester &check_graph(GraphCheck fn);
    // Called after every execution but the last (executions(n) with n above 1) with the graph and the
    // operator: what changes between executions (a patched quantization, say).
    using BetweenHook = std::function<void(Graph &graph, const Op &op)>;
    OpTester &between_executions(BetweenHook fn);

    // The signature the case runs under: the one given, or the registered variant of the name whose codes
    // match the operands' ("t" matching any code).
    ::testing::AssertionResult resolve(std::string &signature) const;

    // The case under a variant's signature: outputs and operands take its codes ("t" keeps theirs). Fails,
    // changing nothing, when the signature does not hold the case's element types and ranks. In the variadic
    // form a bare "t*" stands for the output list and the trailing "t" for the input list.
    ::testing::AssertionResult recode_for(const std::string &signature);

    // Writes, restores, executes and compares.
    ::testing::AssertionResult run() const;
    // The serialized graph of the case under the signature that run() would take.
    fx::graph::WordStream stream() const;
    // The same case under each registered variant of the operator name whose codes keep each operand's
    // element type: operands are recoded to the variant's codes. Fails when no variant fits; the
    // signatures that ran are returned through ran.
    ::testing::AssertionResult run_each_variant(std::vector<std::string> *ran = nullptr) const;
    // The serialized graph that run() restores, for harnesses of their own; throws std::invalid_argument
    // when no registered signature fits the case.
    fx::graph::WordStream serialized() const;

private:
    struct Operand {
        TensorArg tensor;
        bool graph_input;
        bool operand = true; // false: bound as a graph input only
        // Graph inputs: the dims the caller binds; constants: the valid dims set before the first
        // execution. Empty: the tensor's dims.
        std::vector<std::uint32_t> valid_dims = {};
    };

    ::testing::AssertionResult run_as(const std::string &signature) const;
    fx::graph::WordStream write(const std::string &signature) const;
    std::vector<std::string> operand_codes(bool outputs) const;
    bool fits(const std::vector<std::string> &codes, bool exact) const;
    // The operands the operator's record names, in order.
    std::vector<const Operand *> op_operands() const;

    std::string op_;
    Form form_ = Form::typical;
    std::vector<std::uint32_t> body_;
    std::vector<fx::tensor::PoolSpec> extra_pools_;
    std::vector<fx::runlist::RecordSpec> preceding_, following_;
    std::vector<Operand> operands_;
    std::vector<TensorArg> outputs_;
    std::vector<std::vector<std::uint32_t>> output_valid_dims_; // per output; empty: its dims
    struct GraphOutput {
        TensorArg tensor;
        std::size_t buffer_bytes;
        std::uint8_t fill;
    };
    std::vector<GraphOutput> graph_outputs_;
    std::vector<TensorArg> states_;
    bool dynamic_ = false;
    bool workers_ = false;
    bool vector_list_ = false;
    bool guard_ = false;
    bool keep_padding_ = false;
    unsigned executions_ = 1;
    OutputCheck output_check_;
    GraphHook before_execution_;
    GraphCheck graph_check_;
    BetweenHook between_;
    Reference reference_;
    std::optional<double> tolerance_;
    BoundsReference bounds_;
    int status_ = 0;
    bool compare_on_failure_ = false;
    std::vector<std::pair<std::string, std::string>> options_;
    std::function<void(const Graph &)> inspect_;
};

} // namespace fx

#endif
