/*
 * Takes a test case (operator, operands, expected outputs), serializes it as a small graph,
 * restores and executes that graph through the C API, and compares what the operator left in its
 * tensors with the expectation. The builder methods only record the case; resolve() then picks a
 * registered signature, write() lays out pools, records and table positions for it, and run_as()
 * does the rest. The constant type table at the top drives the layout arithmetic, and TensorArg
 * holds element data packed in row-major order whatever the layout, converting it when a constant
 * is stored or an output is read back. The tested operator carries a fixed id, by which each later
 * step finds it again in the restored graph. Setup on the restored graph has to come before the
 * first execution, and the guard and padding checks rely on patterns written there.
 */
#include "support/op_tester.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "kxn/c_api.h"
#include "kxn/deser_registry.h"
#include "kxn/float16.h"
#include "kxn/graph.h"
#include "kxn/op.h"
#include "kxn/op_file_list.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "kxn/variadic_op.h"
#include "nyra/kestrel_nn.h"
#include "support/layout_writer.h"
#include "support/pickle_writer.h"
#include "support/test_names.h"

namespace fx {

namespace {

// Byte offset of the element at coordinates i: the index of its unit times the unit's size, plus
// its place inside the unit. D holds the tensor's dims as the layout's unit() expects them.
// Instantiated per layout so that facts_of can store it as a plain function pointer.
template <typename L> std::size_t weight_byte_of(const unsigned *D, const std::uint32_t *i) {
    return L::unit(D, i) * L::unit_bytes + L::in_unit(i);
}
// The multiples of each dim that a weight layout's groups cover.
template <typename L> constexpr std::array<unsigned, 4> weight_round_of() {
    // One factor per dim, in dim order. For {1, 1, 4, 32} a tensor of dims [3,3,5,40] is stored as
    // [3,3,8,64]. The last branch takes every remaining weight layout, so a new one with other
    // groups needs its own case here, or its storage size comes out wrong.
    if constexpr (std::is_same_v<L, Ldefs::packedWeights_8>)
        return {1, 1, 4, 32};
    else if constexpr (std::is_same_v<L, Ldefs::packedWeights_F16>)
        return {1, 1, 2, 32};
    else if constexpr (std::is_same_v<L, Ldefs::dwconvWeights_8>)
        return {1, 4, 32, 1};
    else
        return {1, 1, 32, 32};
}

// Builds one table entry from a layout type. The branches are if constexpr because the block
// members exist on crouton layouts and the unit members on weight layouts; an ordinary if would
// have to compile both for each layout. A layout of any other family keeps the defaults of the
// remaining fields.
template <typename L>
constexpr TensorTypeFacts facts_of(std::string_view code, DType d, unsigned bytes, bool q, bool tcm) {
    TensorTypeFacts f{code, d, bytes, L::Rank, q, tcm, L::family};
    if constexpr (L::family == Ldefs::Family::Crouton) {
        f.block_h = L::BH;
        f.block_w = L::BW;
        f.in_block = &L::in_block;
    } else if constexpr (L::family == Ldefs::Family::Weights) {
        f.weight_byte = &weight_byte_of<L>;
        const std::array<unsigned, 4> r = weight_round_of<L>();
        for (unsigned k = 0; k < 4; ++k)
            f.weight_round[k] = r[k];
    }
    return f;
}
// One table entry per tensor type; T and F are not used. The expansion ends in a comma, so the
// hand-written entries can follow the generated list directly.
#define FX_TYPE_FACTS(T, C, L, D, E, Q, M, F) facts_of<Ldefs::L>(C, DType::D, sizeof(E), (Q) != 0, (M) != 0),
// The order matters: tensor_type_facts lets a later entry win over an earlier one with the same
// code. The shape entries have element size 0, which makes their stored size 0 as well.
constexpr TensorTypeFacts kTypeFacts[] = {
    KXN_TENSOR_TYPES(FX_TYPE_FACTS)
    // Shapes and the scalars: their records are their dims or their value.
    TensorTypeFacts{"s1", DType::UNKNOWN, 0, 1},
    TensorTypeFacts{"s2", DType::UNKNOWN, 0, 2},
    TensorTypeFacts{"s3", DType::UNKNOWN, 0, 3},
    TensorTypeFacts{"s4", DType::UNKNOWN, 0, 4},
    TensorTypeFacts{"s5", DType::UNKNOWN, 0, 5},
    TensorTypeFacts{"nf", DType::Float32, 4, 0},
    TensorTypeFacts{"ni", DType::Int32, 4, 0},
};
#undef FX_TYPE_FACTS

// Size of one block in a block table, whatever the element type: 8 x 8 x 32 elements of one byte
// fill it, or 8 x 4 x 32 of two bytes.
constexpr std::uint32_t kBlockBytes = 2048;
constexpr std::uint32_t kBlockDepth = 32;

// The code that stands for any tensor in a signature.
constexpr std::string_view kAnyTensor = "t";

// Layout codes ("ycB", "ycH", "ycI"): any crouton tensor of 1-, 2- or 4-byte elements.
bool layout_code_fits(std::string_view c, const TensorTypeFacts &t) {
    if (c.size() != 3 || c[0] != 'y' || c[1] != 'c' || t.family != Ldefs::Family::Crouton || !t.blocked()) return false;
    const unsigned bytes = c[2] == 'B' ? 1 : c[2] == 'H' ? 2 : c[2] == 'I' ? 4 : 0;
    return t.element_bytes == bytes && t.block_h == 8;
}
bool is_layout_code(std::string_view c) {
    return c == "ycB" || c == "ycH" || c == "ycI";
}

// Decides whether one part of a signature is a code at all; signature_codes gives up on the whole
// signature when it is not. Wildcards and layout codes are accepted here although they have no
// entry in the type table, so a caller must handle them before it looks up facts.
bool is_signature_code(std::string_view c) {
    if (c == kAnyTensor || c == "nf" || c == "ni" || is_layout_code(c)) return true;
    if (c.size() == 2 && c[0] == 's' && c[1] >= '1' && c[1] <= '5') return true;
    return tensor_type_facts(c) != nullptr;
}

std::string dims_text(const std::vector<std::uint32_t> &dims) {
    std::string s = "[";
    for (std::size_t i = 0; i < dims.size(); ++i)
        s += (i != 0 ? "," : "") + std::to_string(dims[i]);
    return s + "]";
}

// Row-major coordinates of flat index i.
std::vector<long> coords_of(std::size_t i, const std::vector<std::uint32_t> &dims) {
    // Peels the coordinates off from the last dim, which varies fastest. Index 7 in [2,3,4] gives
    // 7 % 4 = 3, then 1 % 3 = 1, then 0: (0,1,3). A dim of 0 would divide by zero; the callers
    // loop up to the product of the dims, so with such a dim they do not get here.
    std::vector<long> c(dims.size());
    for (std::size_t k = dims.size(); k-- > 0;) {
        c[k] = static_cast<long>(i % dims[k]);
        i /= dims[k];
    }
    return c;
}

std::string coords_text(const std::vector<long> &c) {
    std::string s = "(";
    for (std::size_t i = 0; i < c.size(); ++i)
        s += (i != 0 ? "," : "") + std::to_string(c[i]);
    return s + ")";
}

constexpr std::uint32_t kPoolAlign = 256;
// Constants are numbered upwards from here in the order they were added, and the tested operator
// has its own id well above them. find_op relies on that id being unlike those of the other
// records, including the ones added with precede() and follow().
constexpr std::uint64_t kConstIdBase = 10;
constexpr std::uint64_t kOpId = 1000;

// Next multiple of a, with n itself when it already is one: 257 and 256 give 512, 256 gives 256, 0
// gives 0. The result is narrowed to 32 bits, the width of pool sizes and offsets.
std::uint32_t round_up(std::size_t n, std::uint32_t a) {
    return static_cast<std::uint32_t>((n + a - 1) / a * a);
}

// The environment and graph of one run, given back whatever way the run ends.
struct Session {
    std::uint64_t env = 0;
    std::uint32_t graph = 0;
    // The graph goes first because deleting it needs the environment's handle. A handle still 0
    // was not obtained, so an early return from run_as after a failed open or restore releases
    // just what exists.
    ~Session() {
        if (graph != 0) kestrel_nn_delete(env, graph);
        if (env != 0) kestrel_nn_close(env);
    }
};

// Bytes that end right before an inaccessible page.
class GuardedBuffer {
public:
    // Maps whole pages for the bytes plus one more page, takes all access from that last page, and
    // copies the bytes so that they end where it begins. With 4096-byte pages, 100 bytes get a
    // mapping of 8192 and start at 3996, and reading byte 100 faults at once. With no bytes at
    // all, data() points at the guard page itself.
    explicit GuardedBuffer(const std::vector<std::uint8_t> &bytes) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t body = (bytes.size() + page - 1) / page * page;
        len_ = body + page;
        void *m = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::runtime_error("guarded buffer: no mapping");
        base_ = static_cast<std::uint8_t *>(m);
        if (mprotect(base_ + body, page, PROT_NONE) != 0) throw std::runtime_error("guarded buffer: no guard page");
        data_ = base_ + body - bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    // The object owns its mapping and unmaps it in the destructor; a copy would unmap it a second
    // time. run_as therefore holds these through unique_ptr.
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer() { munmap(base_, len_); }
    std::uint8_t *data() const { return data_; }

private:
    std::uint8_t *base_ = nullptr, *data_ = nullptr;
    std::size_t len_ = 0;
};

// Written over bytes the operator must leave alone and looked for again after execution. The setup
// and the check have to use the same value and visit the same bytes.
constexpr std::uint8_t kPoolPattern = 0xA5;

} // namespace

// Searches each set of run lists for the record with this id and gives null when none has it. Only
// the low 32 bits of the id are compared. The index stays within both the operators and their
// attributes, in case the two lists differ in length.
const Op *find_op(const Graph &g, std::uint64_t id) {
    for (const GraphData::RunListSet &set : g.run_lists.sets)
        for (std::size_t i = 0; i < set.ops.size() && i < set.attrs.size(); ++i)
            if (set.attrs[i].id_lo == static_cast<std::uint32_t>(id)) return set.ops[i];
    return nullptr;
}

const Op *tested_op(const Graph &g) {
    return find_op(g, kOpId);
}

// Rounds height, width and depth up to whole blocks and multiplies. With 8 x 8 blocks, [1,9,8,33]
// takes 1 * 2 * 1 * 2 = 4 blocks. The dims must have rank 4 and the type must be a block layout,
// since the block sides are divisors here; callers test blocked() first.
std::uint32_t TensorTypeFacts::blocks(const std::vector<std::uint32_t> &dims) const {
    auto up = [](std::uint32_t n, std::uint32_t a) { return (n + a - 1) / a; };
    return dims[0] * up(dims[1], block_h) * up(dims[2], block_w) * up(dims[3], kBlockDepth);
}

// Blocks are numbered row-major over batch, block row, block column and depth slice, and lie one
// after another. With 8 x 8 blocks in [1,16,8,64], element (0,9,3,40) is in block ((0 * 2 + 1) * 1
// + 0) * 2 + 1 = 3, so it starts from byte 6144. dims are the stored dims and c already includes
// the pads; in_block gets the full coordinates, not the remainders.
std::size_t TensorTypeFacts::blocked_byte(const std::vector<std::uint32_t> &dims, const std::vector<long> &c) const {
    auto up = [](std::uint32_t n, std::uint32_t a) { return (n + a - 1) / a; };
    const std::size_t hb = up(dims[1], block_h), wb = up(dims[2], block_w), db = up(dims[3], kBlockDepth);
    const auto h = static_cast<unsigned>(c[1]), w = static_cast<unsigned>(c[2]), d = static_cast<unsigned>(c[3]);
    const std::size_t block =
        ((static_cast<std::size_t>(c[0]) * hb + h / block_h) * wb + w / block_w) * db + d / kBlockDepth;
    return block * kBlockBytes + std::size_t{in_block(h, w, d)} * element_bytes;
}

fx::op::TensorSpec tensor_record_at(const TensorArg &t, std::uint32_t pool, std::uint32_t offset) {
    return tensor_record(t, pool, offset);
}

// The pointer leads into the constant table, so it stays valid for the whole run and may be kept,
// as TensorArg does. An unknown code gives null, and so do the wildcard and layout codes of
// signatures.
const TensorTypeFacts *tensor_type_facts(std::string_view code) {
    // The interleaved 8-bit croutons share their codes; a graph's "C#B" restores as the 2x2 crouton, the
    // later entry of the two.
    const TensorTypeFacts *found = nullptr;
    for (const TensorTypeFacts &f : kTypeFacts)
        if (f.code == code) found = &f;
    return found;
}

// --- TensorArg ---

TensorArg::TensorArg(std::string code, std::vector<std::uint32_t> dims)
    : code_(std::move(code)), dims_(std::move(dims)), facts_(tensor_type_facts(code_)), pads_(dims_.size(), 0) {
    // The null test has to precede the rank test, which reads facts_. From here on the other
    // methods rely on a non-null facts_ and on one dim and one pad per rank.
    if (facts_ == nullptr) throw std::invalid_argument("no tensor type has the code \"" + code_ + "\"");
    if (dims_.size() != facts_->rank)
        throw std::invalid_argument("type " + code_ + " has rank " + std::to_string(facts_->rank) + ", dims " +
                                    dims_text(dims_));
}

// A stored code stands for (code - offset) * scale: with scale 0.5 and offset 128, code 130 reads
// as 1.0. The data already held is not converted, so changing these changes the real values that
// the same bytes stand for.
TensorArg &TensorArg::quant(float scale, std::int32_t offset) {
    scale_ = scale;
    offset_ = offset;
    return *this;
}

// Moves the elements away from the start of the storage, by pads[i] along dim i. The count must
// match the dims, and other layouts are refused because their data is written packed, with no
// place for a gap.
TensorArg &TensorArg::pad_before(std::vector<std::uint32_t> pads) {
    if (pads.size() != dims_.size() || !(facts_->blocked() || facts_->weights()))
        throw std::invalid_argument("pads of " + code_ + ": one per dim, block-table and weight layouts only");
    pads_ = std::move(pads);
    return *this;
}

// Dims of the storage: each dim plus its leading pad, rounded up to whole blocks or weight groups.
// Dims [1,5,8,40] with pads [0,3,0,0] and 8 x 8 blocks give [1,8,8,64]. The remaining layouts have
// zero pads and are not rounded, so their dims come back as they are. The rounding step assumes
// rank 4.
std::vector<std::uint32_t> TensorArg::stored_dims() const {
    std::vector<std::uint32_t> s(dims_.size());
    for (std::size_t i = 0; i < dims_.size(); ++i)
        s[i] = dims_[i] + pads_[i];
    if (facts_->blocked() || facts_->weights()) {
        const std::uint32_t block[4] = {1, facts_->block_h, facts_->block_w, kBlockDepth};
        const std::uint32_t *r = facts_->blocked() ? block : facts_->weight_round;
        for (std::size_t i = 0; i < 4; ++i)
            s[i] = (s[i] + r[i] - 1) / r[i] * r[i];
    }
    return s;
}

// Block layouts count whole blocks of fixed size; the others multiply the stored dims by the
// element size. Shapes have elements of 0 bytes and so need no storage. write() reserves pool
// space by this number and run_as() takes the guarded tail of an output to begin right after it.
std::size_t TensorArg::stored_bytes() const {
    const std::vector<std::uint32_t> stored = stored_dims();
    if (facts_->blocked()) return std::size_t{facts_->blocks(stored)} * kBlockBytes;
    std::size_t n = facts_->element_bytes;
    for (std::uint32_t d : stored)
        n *= d;
    return n;
}

// Lays the packed elements out as the operator will address them. With valid_dims the bytes are
// taken as packed by those smaller dims, while the storage keeps the size of the full ones. Flat
// data is copied as it stands and extended with zeros if it is short; block and weight layouts
// place each element separately over zeros, so padding reads as 0. Valid dims of another rank
// throw.
std::vector<std::uint8_t> TensorArg::stored_image(const std::vector<std::uint32_t> *valid_dims) const {
    const std::vector<std::uint32_t> &dims = valid_dims != nullptr ? *valid_dims : dims_;
    if (dims.size() != dims_.size()) throw std::invalid_argument("valid dims of " + code_ + " " + dims_text(dims));
    if (!facts_->blocked() && !facts_->weights()) {
        std::vector<std::uint8_t> image = bytes_;
        image.resize(std::max(image.size(), stored_bytes()), 0);
        return image;
    }
    std::vector<std::uint8_t> image(stored_bytes(), 0);
    const std::vector<std::uint32_t> stored = stored_dims();
    std::size_t n = 1;
    for (std::uint32_t d : dims)
        n *= d;
    const unsigned eb = facts_->element_bytes;
    // Stops at the last whole element the data has; anything after it stays zero. Each coordinate
    // is moved by its pad before the address is computed, so both address functions see positions
    // in storage.
    for (std::size_t e = 0; e < n && (e + 1) * eb <= bytes_.size(); ++e) {
        std::vector<long> c = coords_of(e, dims);
        for (std::size_t i = 0; i < c.size(); ++i)
            c[i] += pads_[i];
        std::size_t at;
        if (facts_->blocked()) {
            at = facts_->blocked_byte(stored, c);
        } else {
            // The weight formula takes the dims the elements are packed by, without rounding,
            // whereas the block formula above takes the stored dims.
            const unsigned D[4] = {dims[0], dims[1], dims[2], dims[3]};
            const std::uint32_t i4[4] = {std::uint32_t(c[0]), std::uint32_t(c[1]), std::uint32_t(c[2]),
                                         std::uint32_t(c[3])};
            at = facts_->weight_byte(D, i4);
        }
        // Checked before the copy so that a pad or a layout formula that leads outside the image
        // ends in an exception naming the element, and not in a write past the vector.
        if (at + eb > image.size())
            throw std::out_of_range("element " + std::to_string(e) + " of " + code_ + " lies outside its storage");
        std::memcpy(image.data() + at, bytes_.data() + e * eb, eb);
    }
    return image;
}

// The same tensor at smaller dims, which is how an operator sees an operand below its maximum. The
// data is the leading part of the packed bytes, not a cut-out region: [1,4] viewed as [1,3] keeps
// the first three elements. Scale and offset carry over, pads do not, and a tensor without data
// gives a view without data.
TensorArg TensorArg::valid_view(const std::vector<std::uint32_t> &valid_dims) const {
    TensorArg v(code_, valid_dims);
    v.quant(scale_, offset_);
    if (has_data())
        v.bytes(std::vector<std::uint8_t>(bytes_.begin(),
                                          bytes_.begin() + std::ptrdiff_t(std::min(bytes_.size(), v.storage_bytes()))));
    return v;
}

// The length is not checked here. run_as() refuses an operand whose data is missing, and an output
// without data is compared by shape and type alone.
TensorArg &TensorArg::bytes(std::vector<std::uint8_t> b) {
    bytes_ = std::move(b);
    return *this;
}

// Switches to another layout or memory class for the same elements. Since data type and rank must
// agree, dims, pads, quantization and the packed bytes keep their meaning and need no conversion.
// A refused code leaves the tensor unchanged.
TensorArg &TensorArg::recode(std::string code) {
    const TensorTypeFacts *f = tensor_type_facts(code);
    if (f == nullptr || f->dtype != facts_->dtype || f->rank != facts_->rank)
        throw std::invalid_argument("code " + code + " does not hold the elements of " + code_);
    code_ = std::move(code);
    facts_ = f;
    return *this;
}

// Product of the dims: 0 when a dim is 0, and 1 for a rank-0 scalar.
std::size_t TensorArg::elements() const {
    std::size_t n = 1;
    for (std::uint32_t d : dims_)
        n *= d;
    return n;
}

void TensorArg::check_element_size(std::size_t n) const {
    if (n != facts_->element_bytes)
        throw std::invalid_argument("elements of " + code_ + " have " + std::to_string(facts_->element_bytes) +
                                    " bytes, not " + std::to_string(n));
}

// The element size is tested first, so a wrong element type is reported as such and not as a bad
// index. The message tells an index out of range apart from a tensor that has no data.
void TensorArg::check_element(std::size_t n, std::size_t i) const {
    check_element_size(n);
    if (!has_data() || i >= elements())
        throw std::out_of_range("element " + std::to_string(i) + " of " + code_ + " " + dims_text(dims_) +
                                (has_data() ? "" : " without data"));
}

// Value of element i as the comparisons see it. Floats and plain integers ignore the quantization;
// the Q types apply it. Scale and offset are turned into doubles first, so that subtracting an
// offset from an extreme 32-bit code cannot overflow. A type not listed has no real value here and
// gives NaN.
double TensorArg::real(std::size_t i) const {
    const double s = scale_, o = offset_;
    switch (facts_->dtype) {
    case DType::Float32:
        return get<float>(i);
    case DType::Float16:
        // Half floats are widened by bit pattern: the helper gives the bits of the equal 32-bit
        // float, and the cast reads them as one.
        return std::bit_cast<float>(kxn::fp16::to_float_bits(get<std::uint16_t>(i)));
    case DType::Int32:
        return get<std::int32_t>(i);
    case DType::Int64:
        return static_cast<double>(get<std::int64_t>(i));
    case DType::QUInt8:
        return (get<std::uint8_t>(i) - o) * s;
    case DType::QInt8:
        return (get<std::int8_t>(i) - o) * s;
    case DType::QUInt16:
        return (get<std::uint16_t>(i) - o) * s;
    case DType::QInt16:
        return (get<std::int16_t>(i) - o) * s;
    case DType::QInt32:
        return (get<std::int32_t>(i) - o) * s;
    default:
        return std::nan("");
    }
}

// Text of one element for failure messages. Elements without a printable value give "-" and do not
// throw, because the messages also describe inputs that may lack data. Quantized elements show the
// raw code and the real value; the code is copied without sign extension, so an 8-bit -1 prints as
// 0xff.
std::string TensorArg::describe(std::size_t i) const {
    if (i >= elements() || !has_data() || facts_->shape()) return "-";
    char text[64];
    if (facts_->quantized) {
        std::uint64_t code = 0;
        std::memcpy(&code, bytes_.data() + i * facts_->element_bytes, facts_->element_bytes);
        std::snprintf(text, sizeof text, "0x%llx (%.9g)", static_cast<unsigned long long>(code), real(i));
    } else {
        std::snprintf(text, sizeof text, "%.9g", real(i));
    }
    return text;
}

// --- signatures ---

std::string type_signature(std::string_view name, const std::vector<std::string> &output_codes,
                           const std::vector<std::string> &input_codes) {
    std::vector<std::string> codes = output_codes;
    codes.insert(codes.end(), input_codes.begin(), input_codes.end());
    std::string s(name);
    s += '@';
    for (std::size_t i = 0; i < codes.size();) {
        std::size_t j = i;
        while (j < codes.size() && codes[j] == codes[i])
            ++j;
        if (i != 0) s += '.';
        s += codes[i];
        if (j - i > 1) s += '*' + std::to_string(j - i);
        i = j;
    }
    return s;
}

// The reverse of type_signature: X@ycB*3.s4 gives ycB, ycB, ycB, s4. No value means the text
// cannot be read (no @, a malformed count, an unknown code), which differs from an empty list, the
// result for a signature with nothing after the @. Where the outputs end is not recorded; the
// caller has to know how many there are.
std::optional<std::vector<std::string>> signature_codes(std::string_view signature) {
    const std::size_t at = signature.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = signature.substr(at + 1);
    if (!rest.empty() && rest.back() == '.') rest.remove_suffix(1); // operators that take their graph
    std::vector<std::string> codes;
    while (!rest.empty()) {
        const std::size_t dot = rest.find('.');
        std::string_view part = rest.substr(0, dot);
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
        unsigned count = 1;
        const std::size_t star = part.find('*');
        if (star != std::string_view::npos) {
            const std::string_view n = part.substr(star + 1);
            // Digits only, and at most three of them, so the conversion below cannot throw and one
            // part expands to at most 999 codes. A bare "t*" is turned down here too, which is
            // what sends recode_for() on to variadic_codes.
            if (n.empty() || n.size() > 3 ||
                !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return std::nullopt;
            count = static_cast<unsigned>(std::stoul(std::string(n)));
            part = part.substr(0, star);
        }
        if (!is_signature_code(part)) return std::nullopt;
        codes.insert(codes.end(), count, std::string(part));
    }
    return codes;
}

// Registration has to come first, or the registry may still lack the operators. Entries without a
// constructor function are left out. The keys are copied into strings, so the result does not
// depend on the registry.
std::vector<std::string> registered_keys_with_prefix(std::string_view prefix) {
    kxn::register_all_ops();
    std::vector<std::string> keys;
    for (const auto &[key, entry] : kxn::op_deser_registry())
        if (key.substr(0, prefix.size()) == prefix && entry.fn.ctor != nullptr) keys.emplace_back(key);
    return keys;
}

std::vector<std::string> registered_variants(std::string_view name) {
    // The @ ends the name, so that Add does not also pick up the variants of an operator called
    // AddN.
    return registered_keys_with_prefix(std::string(name) + "@");
}

std::string variant_test_name(const ::testing::TestParamInfo<std::string> &info) {
    // Letter case carries the memory class, so two variants never map to one name.
    return support::test_name_of(info.param, info.index);
}

// --- comparison ---

::testing::AssertionResult compare_tensors(const std::string &what, const TensorArg &found, const TensorArg &expected,
                                           const std::vector<TensorArg> &inputs, std::optional<double> tolerance) {
    // Dims, data type and the presence of data are settled first, as the loop reads both tensors
    // by the same index and element size. The layout codes may differ, because the data of both is
    // packed in the same order.
    if (found.dims() != expected.dims() || found.facts().dtype != expected.facts().dtype || !found.has_data() ||
        !expected.has_data())
        return ::testing::AssertionFailure()
               << what << ": " << found.code() << " " << dims_text(found.dims()) << " cannot be compared with "
               << expected.code() << " " << dims_text(expected.dims());
    auto failure = ::testing::AssertionFailure();
    const unsigned eb = expected.facts().element_bytes;
    std::size_t mismatches = 0;
    constexpr std::size_t kShown = 8;
    for (std::size_t e = 0; e < expected.elements(); ++e) {
        bool same;
        // With a tolerance the real values count, and two NaNs agree, while a NaN on one side
        // fails since no comparison with it holds. Without one the bytes must be equal: 0.0 and
        // -0.0 then differ, and scale and offset play no part.
        if (tolerance) {
            const double f = found.real(e), x = expected.real(e);
            same = (std::isnan(f) && std::isnan(x)) || std::fabs(f - x) <= *tolerance;
        } else {
            same = std::memcmp(found.raw().data() + e * eb, expected.raw().data() + e * eb, eb) == 0;
        }
        if (same) continue;
        // Every mismatch is counted but only the first eight are printed. An input's element is
        // shown beside them when that input has as many elements as the output, so that the same
        // index can mean the corresponding element.
        if (mismatches++ < kShown) {
            failure << "\n"
                    << what << " at " << e << " " << coords_text(coords_of(e, expected.dims())) << ": expected "
                    << expected.describe(e) << ", found " << found.describe(e);
            for (std::size_t j = 0; j < inputs.size(); ++j)
                if (inputs[j].elements() == expected.elements())
                    failure << "; input " << j << " " << inputs[j].describe(e);
        }
    }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    failure << "\n" << what << ": " << mismatches << " of " << expected.elements() << " elements differ";
    if (tolerance) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g", *tolerance);
        failure << " by more than " << limit;
    } else
        failure << " in their codes";
    return failure;
}

namespace {
// found against the real values and allowances of a bounds reference, element by element.
::testing::AssertionResult within_bounds(const std::string &what, const TensorArg &found, const OpTester::RealBounds &b,
                                         const std::vector<TensorArg> &inputs) {
    // The reference supplies both lists itself, so their lengths are checked before the loop
    // indexes them.
    if (b.want.size() != found.elements() || b.allowed.size() != found.elements())
        return ::testing::AssertionFailure()
               << what << ": the bounds give " << b.want.size() << " values and " << b.allowed.size()
               << " allowances for " << found.elements() << " elements";
    auto failure = ::testing::AssertionFailure();
    std::size_t misses = 0;
    constexpr std::size_t kShown = 8;
    // A NaN on either side makes the difference NaN, which fails the test and counts as a miss.
    // The slack is relative to the allowance, so an allowance of 0 still demands the exact value.
    for (std::size_t e = 0; e < found.elements(); ++e) {
        const double f = found.real(e), off = std::fabs(f - b.want[e]);
        // A hair of slack for the real values' own double rounding.
        if (off <= b.allowed[e] * (1 + 1e-9)) continue;
        if (misses++ < kShown) {
            failure << "\n"
                    << what << " at " << e << " " << coords_text(coords_of(e, found.dims())) << ": found "
                    << found.describe(e) << ", exact " << b.want[e] << ", off by " << off << " against " << b.allowed[e]
                    << " allowed";
            for (std::size_t j = 0; j < inputs.size(); ++j)
                if (inputs[j].elements() == found.elements())
                    failure << "; input " << j << " " << inputs[j].describe(e);
        }
    }
    if (misses == 0) return ::testing::AssertionSuccess();
    return failure << "\n"
                   << what << ": " << misses << " of " << found.elements()
                   << " elements lie farther from the exact values than allowed";
}
} // namespace

// --- OpTester ---

namespace {
// Variadic operators answer the generic I/O questions with none: their own fields hold what they have.
unsigned outputs_of(const Op &op) {
    // Has to agree with io_of on what counts as variadic, since run_as uses this number as the
    // bound for the indexes it passes there.
    if (const auto *v = dynamic_cast<const kxn::VariadicOpBase *>(&op)) return v->n_outputs;
    return op.num_inputs_outputs().second;
}
// For a variadic operator an index past its own count gives null and does not read beyond the
// array. Callers therefore test the result before using it.
const Tensor *io_of(const Op &op, unsigned i, bool input) {
    if (const auto *v = dynamic_cast<const kxn::VariadicOpBase *>(&op)) {
        if (input) return i < v->n_inputs ? v->inputs[i] : nullptr;
        return i < v->n_outputs ? v->outputs[i].get() : nullptr;
    }
    return op.get_input_output(i, input);
}
} // namespace

namespace {
// The bytes of a block-table tensor's blocks that hold none of its valid elements (its storage padding), each
// block once however often the table names it.
struct BlockList : kxn::MemBlockEnumerator {
    // Collects the addresses of the blocks that enum_memory_blocks reports, leaving out null
    // entries. The same block may appear more than once; storage_padding removes the repeats.
    std::vector<std::uint8_t *> blocks;
    int report_blocks(const ::Tensor &, MemoryClass, void *const *b, unsigned n) override {
        for (unsigned k = 0; k < n; ++k)
            if (b[k] != nullptr) blocks.push_back(static_cast<std::uint8_t *>(b[k]));
        return 0;
    }
};
// Marks the bytes of each element the tensor currently has and gives the addresses of all the
// others. The dims come from the tensor itself, so storage between its present dims and its
// maximum counts as padding. The pointers lead into the graph's own memory and are good only while
// the graph lives.
std::vector<std::uint8_t *> storage_padding(const Tensor &t, unsigned element_bytes) {
    BlockList list;
    t.enum_memory_blocks(list);
    std::vector<std::uint8_t *> &b = list.blocks;
    std::sort(b.begin(), b.end());
    b.erase(std::unique(b.begin(), b.end()), b.end());
    // One flag per byte, with the blocks in sorted order: byte j of block k is at k * 2048 + j.
    // This needs the sort and the removal of repeats above, which also make the search below
    // possible.
    std::vector<bool> valid(b.size() * kBlockBytes, false);
    std::vector<std::uint32_t> dims;
    for (unsigned d = 0; d < t.rank(); ++d)
        dims.push_back(t.dim(d));
    std::size_t n = 1;
    for (std::uint32_t d : dims)
        n *= d;
    for (std::size_t e = 0; e < n; ++e) {
        const std::vector<long> c = coords_of(e, dims);
        const auto *p =
            static_cast<const std::uint8_t *>(t.element_addr(static_cast<unsigned>(c.size()), c.data(), nullptr));
        // Finds the first block that starts after p; the one before it is the only block that can
        // hold p. With blocks at 0x1000 and 0x1800, address 0x1804 gives block 1, byte 4. An
        // address below the first block is skipped, and one past the end of its block marks
        // nothing because of the bound in the loop.
        auto it = std::upper_bound(b.begin(), b.end(), p);
        if (p == nullptr || it == b.begin()) continue;
        const std::size_t k = std::size_t(it - b.begin()) - 1, at = std::size_t(p - b[k]);
        for (unsigned j = 0; j < element_bytes && at + j < kBlockBytes; ++j)
            valid[k * kBlockBytes + at + j] = true;
    }
    std::vector<std::uint8_t *> pad;
    for (std::size_t k = 0; k < b.size(); ++k)
        for (std::uint32_t j = 0; j < kBlockBytes; ++j)
            if (!valid[k * kBlockBytes + j]) pad.push_back(b[k] + j);
    return pad;
}
} // namespace

// A tensor record whose storage starts at offset of pool (0: bound at execution), blocks one after another.
// With dynamic shapes every record introduces its own dynamic shape.
fx::op::TensorSpec tensor_record(const TensorArg &t, std::uint32_t pool, std::uint32_t offset, bool dynamic) {
    // Shapes and the two scalars have no layout: a shape's record is its dims, a scalar's is its
    // single 32-bit word, so a float goes in by its bits.
    if (t.facts().shape()) return fx::op::shape_tensor(t.dims());
    if (t.code() == "nf" || t.code() == "ni") return fx::op::TensorSpec{t.code(), {t.get<std::uint32_t>(0)}, false};
    fx::layout::LayoutRecordSpec l;
    if (t.facts().quantized) l.interface = fx::layout::InterfaceSpec{0, t.offset(), t.scale()};
    const std::vector<std::uint32_t> stored = t.stored_dims();
    for (std::size_t i = 0; i < t.dims().size(); ++i) {
        fx::tensor::DimSpec dim;
        dim.dim = t.dims()[i]; // one word per dim
        // pad is the whole padding of the dim and offset is the part in front of the elements. Dim
        // 40 stored as 64 gives pad 24 and offset 0; dim 5 with 3 in front, stored as 8, gives 3
        // and 3. The packed form has 16 bits for the dim and 8 for each of the others, so a pad of
        // 256 already needs the longer form.
        if (stored[i] != t.dims()[i]) {
            dim.pad = stored[i] - t.dims()[i];
            dim.offset = t.pads()[i];
            if (dim.dim <= 0xFFFFu && dim.pad <= 0xFFu && dim.offset <= 0xFFu) {
                dim.kind = 1;
            } else {
                // Past the packed word's fields: the dim, then the padded dim and the pad offset as words.
                dim.padded = stored[i];
                dim.pad_offset = t.pads()[i];
            }
        }
        l.shape.dims.push_back(dim);
    }
    l.shape.flags = t.shape_flags();
    if (dynamic) l.dynamic_ref = 0;
    if (t.facts().blocked()) {
        // The first entry names the pool as well as the offset, and the following ones only give
        // offsets 2048 apart. From offset 256 the blocks lie at 256, 2304, 4352 and so on, the
        // contiguous order in which blocked_byte places elements.
        std::vector<std::vector<std::uint32_t>> blocks = {fx::tensor::blk_pool256(pool, offset)};
        for (std::uint32_t i = 1; i < t.facts().blocks(stored); ++i)
            blocks.push_back(fx::tensor::blk_offset(offset + kBlockBytes * i));
        l.blocks = blocks;
    } else {
        l.block_pointer = pool == 0 ? fx::tensor::bp_old_null() : fx::tensor::bp_old(pool, offset);
    }
    fx::graph::WordStream w;
    fx::layout::layout_record(w, l);
    return fx::op::TensorSpec{t.code(), w.data(), false};
}

// Either a bare name or a full signature; resolve() tells them apart by the @. A full signature is
// taken as given, a bare name is matched against the case's own operand types.
OpTester::OpTester(std::string op) : op_(std::move(op)) {}

OpTester &OpTester::op(std::string name_or_signature) {
    op_ = std::move(name_or_signature);
    return *this;
}
OpTester &OpTester::form(Form f) {
    form_ = f;
    return *this;
}
// An input comes from a caller buffer bound at execution. Operands are kept in the order of these
// calls, inputs and params mixed, and that order is the operator's input order.
OpTester &OpTester::input(TensorArg t) {
    operands_.push_back({std::move(t), true});
    return *this;
}
// The tensor's own dims are the maximum and go into the record; the valid dims are passed with the
// buffer at execution. The data must still be long enough for the full dims.
OpTester &OpTester::input(TensorArg t, std::vector<std::uint32_t> valid_dims) {
    operands_.push_back({std::move(t), true, true, std::move(valid_dims)});
    return *this;
}
// A param is stored as a constant in the graph and takes no buffer at execution. It counts as an
// operand of the operator just like an input.
OpTester &OpTester::param(TensorArg t) {
    operands_.push_back({std::move(t), false});
    return *this;
}
OpTester &OpTester::param(TensorArg t, std::vector<std::uint32_t> valid_dims) {
    operands_.push_back({std::move(t), false, true, std::move(valid_dims)});
    return *this;
}
OpTester &OpTester::inspect(std::function<void(const Graph &)> fn) {
    inspect_ = std::move(fn);
    return *this;
}
// A graph input that the operator does not read. It still takes a place in the tensor table and a
// buffer at execution, but it is left out of the operator's operands and of its signature.
OpTester &OpTester::graph_input(TensorArg t) {
    operands_.push_back({std::move(t), true, false});
    return *this;
}
OpTester &OpTester::graph_input(TensorArg t, std::vector<std::uint32_t> valid_dims) {
    operands_.push_back({std::move(t), true, false, std::move(valid_dims)});
    return *this;
}
OpTester &OpTester::option(std::string name, std::string value) {
    options_.emplace_back(std::move(name), std::move(value));
    return *this;
}
OpTester &OpTester::output(TensorArg t) {
    outputs_.push_back(std::move(t));
    // An empty entry keeps this list the same length as outputs_; run_as reads both by the same
    // index, and empty means that the output's full dims are valid.
    output_valid_dims_.emplace_back();
    return *this;
}
OpTester &OpTester::output(TensorArg t, std::vector<std::uint32_t> valid_dims) {
    outputs_.push_back(std::move(t));
    output_valid_dims_.push_back(std::move(valid_dims));
    return *this;
}
OpTester &OpTester::reference(Reference fn) {
    // When set, its results replace any data given with the expected outputs.
    reference_ = std::move(fn);
    return *this;
}
OpTester &OpTester::tolerance(double abs_tolerance) {
    tolerance_ = abs_tolerance;
    return *this;
}
OpTester &OpTester::within(BoundsReference fn) {
    // Applies to the operator's first output only. It adds to a comparison with expected data and
    // does not replace it.
    bounds_ = std::move(fn);
    return *this;
}
OpTester &OpTester::expect_status(int status) {
    status_ = status;
    return *this;
}

OpTester &OpTester::graph_output(TensorArg t, std::optional<std::size_t> buffer_bytes, std::uint8_t fill) {
    // The default size is taken from t before the next line moves it away. A size given by the
    // case may be larger or smaller than the tensor, for cases about buffer lengths; fill is what
    // the buffer holds before execution.
    const std::size_t n = buffer_bytes.value_or(t.storage_bytes());
    graph_outputs_.push_back({std::move(t), n, fill});
    return *this;
}

OpTester &OpTester::persistent_state(TensorArg t) {
    // States follow the graph outputs in the output table however the calls were ordered, so state
    // j has the index (number of graph outputs) + j there.
    states_.push_back(std::move(t));
    return *this;
}

OpTester &OpTester::dynamic_shapes(bool on) {
    // Acts in three places that belong together: the tensor records, the auxiliary record in the
    // stream, and the option passed when the graph is restored.
    dynamic_ = on;
    return *this;
}

OpTester &OpTester::executions(unsigned n) {
    // With 0 the graph is restored and checked without being executed, and the status counts as 0.
    // Execution ends early at the first status other than 0.
    executions_ = n;
    return *this;
}

OpTester &OpTester::guard_buffers(bool on) {
    // Puts each graph input in front of an inaccessible page, which catches reads past its end,
    // and has the pool bytes after each output that is not blocked checked for writes.
    guard_ = on;
    return *this;
}

OpTester &OpTester::before_execution(GraphHook fn) {
    // Runs last in the setup, after outputs are zeroed and patterns written, so what it stores in
    // an output is what the operator finds there.
    before_execution_ = std::move(fn);
    return *this;
}

OpTester &OpTester::check_graph(GraphCheck fn) {
    graph_check_ = std::move(fn);
    return *this;
}

OpTester &OpTester::between_executions(BetweenHook fn) {
    // Called after an execution only when another one follows, so n executions give n - 1 calls.
    between_ = std::move(fn);
    return *this;
}

OpTester &OpTester::check_graph_outputs(OutputCheck fn) {
    output_check_ = std::move(fn);
    return *this;
}

// The codes in signature order for one side. Graph inputs that the operator does not read are
// passed over, because a signature does not list them.
std::vector<std::string> OpTester::operand_codes(bool outputs) const {
    std::vector<std::string> codes;
    if (outputs)
        for (const TensorArg &t : outputs_)
            codes.push_back(t.code());
    else
        for (const Operand &o : operands_)
            if (o.operand) codes.push_back(o.tensor.code());
    return codes;
}

// Place i in the result is the operator's input i. The pointers lead into operands_, so adding
// another operand makes them invalid.
std::vector<const OpTester::Operand *> OpTester::op_operands() const {
    std::vector<const Operand *> v;
    for (const Operand &o : operands_)
        if (o.operand) v.push_back(&o);
    return v;
}

// Outputs first, then inputs, as signatures list them. exact: the codes themselves must agree, else only
// the element types.
bool OpTester::fits(const std::vector<std::string> &codes, bool exact) const {
    // A wildcard accepts any tensor and a layout code any crouton of the right element size, in
    // both modes. The count has to match first, since the index runs over outputs and operands as
    // one list.
    const std::vector<const Operand *> ops = op_operands();
    if (codes.size() != outputs_.size() + ops.size()) return false;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (codes[i] == kAnyTensor) continue;
        const TensorArg &t = i < outputs_.size() ? outputs_[i] : ops[i - outputs_.size()]->tensor;
        if (is_layout_code(codes[i])) {
            if (!layout_code_fits(codes[i], t.facts())) return false;
            continue;
        }
        const TensorTypeFacts *f = tensor_type_facts(codes[i]);
        if (exact ? codes[i] != t.code() : f == nullptr || f->dtype != t.facts().dtype || f->rank != t.facts().rank)
            return false;
    }
    return true;
}

// A variadic record's signature: a bare "t*" after the fixed outputs stands for the output list, and the
// trailing "t" for the input list; each list takes as many operands of any type as the case has past the fixed
// ones.
static std::optional<std::vector<std::string>> variadic_codes(const std::string &signature, std::size_t outputs,
                                                              std::size_t operands) {
    const std::size_t marker = signature.find(".t*.");
    if (marker == std::string::npos) return std::nullopt;
    const std::size_t at = signature.find('@');
    const auto outs = signature_codes(signature.substr(0, marker));
    const auto ins = signature_codes(signature.substr(0, at + 1) + signature.substr(marker + 4));
    if (!outs || !ins || ins->empty() || ins->back() != kAnyTensor) return std::nullopt;
    // Fewer operands than the fixed ones cannot match, and without this test the unsigned
    // subtractions below would wrap to huge counts.
    if (outs->size() > outputs || ins->size() - 1 > operands) return std::nullopt;
    std::vector<std::string> codes = *outs;
    codes.insert(codes.end(), outputs - outs->size(), std::string(kAnyTensor));
    codes.insert(codes.end(), ins->begin(), ins->end() - 1);
    codes.insert(codes.end(), operands - (ins->size() - 1), std::string(kAnyTensor));
    return codes;
}

::testing::AssertionResult OpTester::recode_for(const std::string &signature) {
    // Rewrites the case for one registered variant: checks that the element types agree, then
    // gives each tensor the variant's layout. It alters this object, so run_each_variant calls it
    // on a copy. A refusal leaves the case as it was.
    auto codes = signature_codes(signature);
    if (!codes && form_ == Form::variadic) codes = variadic_codes(signature, outputs_.size(), op_operands().size());
    if (!codes) return ::testing::AssertionFailure() << signature << " lists no tensor codes";
    if (!fits(*codes, false))
        return ::testing::AssertionFailure() << signature << " does not hold the case's outputs and operands";
    const std::vector<const Operand *> ops = op_operands();
    for (std::size_t i = 0; i < codes->size(); ++i) {
        // Such a code does not name one type, so the tensor keeps the code the case gave it.
        if ((*codes)[i] == kAnyTensor || is_layout_code((*codes)[i])) continue;
        TensorArg &t = i < outputs_.size() ? outputs_[i] : const_cast<Operand *>(ops[i - outputs_.size()])->tensor;
        t.recode((*codes)[i]);
    }
    // Graph inputs are bound to flat caller buffers; a variant that wants them blocked takes them as
    // constants.
    for (Operand &o : operands_)
        if (o.graph_input && o.operand && o.tensor.facts().family != Ldefs::Family::Flat) o.graph_input = false;
    op_ = signature;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult OpTester::resolve(std::string &signature) const {
    if (op_.find('@') != std::string::npos) {
        // The comma makes sure that registration has run before the registry is searched.
        const kxn::OpDeserMap &reg = (kxn::register_all_ops(), kxn::op_deser_registry());
        if (reg.find(op_) == reg.end()) return ::testing::AssertionFailure() << op_ << " is not registered";
        signature = op_;
        return ::testing::AssertionSuccess();
    }
    const std::vector<std::string> candidates = registered_variants(op_);
    // First the signature spelled from the case's own codes, then the registered ones in order,
    // where wildcards and layout codes may match. The exact spelling goes first so that a specific
    // variant wins over a general one. The argument signature is set only on success.
    const std::string derived = type_signature(op_, operand_codes(true), operand_codes(false));
    if (std::find(candidates.begin(), candidates.end(), derived) != candidates.end()) {
        signature = derived;
        return ::testing::AssertionSuccess();
    }
    for (const std::string &c : candidates) {
        const auto codes = signature_codes(c);
        if (codes && fits(*codes, true)) {
            signature = c;
            return ::testing::AssertionSuccess();
        }
    }
    auto failure = ::testing::AssertionFailure();
    failure << "no registered variant of " << op_ << " takes " << derived << "; registered:";
    for (const std::string &c : candidates)
        failure << " " << c;
    if (candidates.empty()) failure << " none";
    return failure;
}

OpTester &OpTester::body(std::vector<std::uint32_t> words) {
    // Also switches to the raw form, in which write() puts these words in place of the operand
    // positions. A later call of form() would override that.
    body_ = std::move(words);
    form_ = Form::raw;
    return *this;
}
OpTester &OpTester::pool(fx::tensor::PoolSpec p) {
    // Extra pools come after the tester's own, and numbers start at 1: with constants and outputs
    // both present, the first extra pool is 3. Without one of those two it moves down by one.
    extra_pools_.push_back(std::move(p));
    return *this;
}
OpTester &OpTester::precede(fx::runlist::RecordSpec r) {
    // These records go between the constants' records and the tested operator, those of follow()
    // after it. They must not reuse the tester's ids.
    preceding_.push_back(std::move(r));
    return *this;
}
OpTester &OpTester::follow(fx::runlist::RecordSpec r) {
    following_.push_back(std::move(r));
    return *this;
}

fx::graph::WordStream OpTester::stream() const {
    std::string signature;
    // A failed resolve is reported as a test failure but a stream is still written, with the name
    // as given. serialized() throws in the same case.
    const ::testing::AssertionResult r = resolve(signature);
    EXPECT_TRUE(r);
    return write(r ? signature : op_);
}

::testing::AssertionResult OpTester::run() const {
    std::string signature;
    ::testing::AssertionResult r = resolve(signature);
    if (!r) return r;
    return run_as(signature);
}

::testing::AssertionResult OpTester::run_each_variant(std::vector<std::string> *ran) const {
    // A full signature is cut back to its name, so all variants of the operator are tried.
    // Variants whose types do not fit are passed over, and the first failing one ends the loop
    // with *ran untouched. If none fits the result is a failure, so that a case cannot pass
    // without having run anything.
    const std::string name = op_.substr(0, op_.find('@'));
    std::vector<std::string> done;
    for (const std::string &v : registered_variants(name)) {
        OpTester variant = *this;
        if (!variant.recode_for(v)) continue;
        ::testing::AssertionResult r = variant.run_as(v);
        if (!r) return ::testing::AssertionFailure() << "variant " << v << ": " << r.message();
        done.push_back(v);
    }
    if (ran != nullptr) *ran = done;
    if (done.empty()) return ::testing::AssertionFailure() << "no registered variant of " << name << " fits the case";
    return ::testing::AssertionSuccess();
}

// The case as a serialized graph: the operator's record in the main list after the constants' records.
fx::graph::WordStream OpTester::write(const std::string &signature) const {
    // Pools: the graph's VTCM, then the constants (their data in the stream), then the outputs' storage.
    // Block references number the pools from 1.
    fx::pickle::PickleSpec spec;
    // One entry per operand that is not a graph input, in operand order. The later loop reads it
    // with its own counter k, which is why shapes and scalars add an entry too although they use
    // no pool space.
    std::vector<std::uint32_t> param_offset;
    fx::tensor::PoolSpec consts;
    consts.align = kPoolAlign;
    consts.flags = fx::tensor::kClassConst;
    for (const Operand &o : operands_) {
        if (o.graph_input) continue;
        const std::size_t at = consts.data.size();
        if (o.tensor.facts().shape() || o.tensor.code() == "nf" || o.tensor.code() == "ni") {
            param_offset.push_back(0); // the record holds the value
            continue;
        }
        param_offset.push_back(static_cast<std::uint32_t>(at));
        const TensorArg &t = o.tensor;
        if (t.facts().family == Ldefs::Family::Flat) {
            consts.data.insert(consts.data.end(), t.raw().begin(), t.raw().end());
        } else {
            // Padding bytes stay zero; a constant with valid dims is stored where it addresses them.
            const std::vector<std::uint8_t> image = t.stored_image(o.valid_dims.empty() ? nullptr : &o.valid_dims);
            consts.data.insert(consts.data.end(), image.begin(), image.end());
        }
        // Each constant starts at a multiple of 256: after one of 300 bytes the next begins at
        // 512.
        consts.data.resize(round_up(consts.data.size(), kPoolAlign));
    }
    std::uint32_t const_pool = 0, out_pool = 0;
    if (!param_offset.empty()) {
        // The pool exists as soon as there is a constant, even if all of them are shapes or
        // scalars and there is no data; it then has the minimum size. Its number is read after the
        // push because numbering starts at 1.
        consts.size = std::max(kPoolAlign, round_up(consts.data.size(), kPoolAlign));
        spec.pools.pools.push_back(consts);
        const_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    }
    std::vector<std::uint32_t> out_offset;
    fx::tensor::PoolSpec outs;
    outs.align = kPoolAlign;
    outs.flags = fx::tensor::kClassMain;
    for (const TensorArg &t : outputs_) {
        out_offset.push_back(outs.size);
        // At least one byte per output, so that an output with no elements still gets 256 bytes of
        // its own and does not share an offset with the next.
        outs.size = round_up(outs.size + std::max<std::size_t>(t.stored_bytes(), 1), kPoolAlign);
    }
    if (!outputs_.empty()) {
        spec.pools.pools.push_back(outs);
        out_pool = static_cast<std::uint32_t>(spec.pools.pools.size());
    }
    for (const fx::tensor::PoolSpec &p : extra_pools_)
        spec.pools.pools.push_back(p);

    // Operands by their place in the reader's tensor table: graph inputs first, then each constant.
    std::vector<std::uint32_t> positions;
    // Counted ahead because constants come last in the table. With two graph inputs, one graph
    // output and one state, the inputs are 1 and 2, the outputs 3 and 4, and the first constant is
    // 5.
    std::uint32_t n_inputs = 0;
    for (const Operand &o : operands_)
        n_inputs += o.graph_input ? 1 : 0;
    // The graph's outputs (persistent state included) follow its inputs in the table.
    std::uint32_t next_input = 1,
                  next_const = n_inputs + static_cast<std::uint32_t>(graph_outputs_.size() + states_.size()) + 1;
    std::size_t k = 0;
    for (const Operand &o : operands_) {
        if (o.graph_input) {
            spec.inputs.push_back(tensor_record(o.tensor, 0, 0, dynamic_));
            const std::uint32_t at = next_input++;
            // An input that the operator does not read uses up its table position all the same, or
            // each later position would point at the wrong tensor.
            if (o.operand) positions.push_back(at);
        } else {
            spec.records.push_back(fx::pickle::const_record(
                kConstIdBase + k, o.tensor.facts().shape()
                                      ? fx::op::shape_tensor(o.tensor.dims())
                                      : tensor_record(o.tensor, const_pool, param_offset[k], dynamic_)));
            ++k;
            positions.push_back(next_const++);
        }
    }
    // Taken while the records are the constants alone. Moving it below the next loop would count
    // the preceding operators as well.
    spec.listless = static_cast<unsigned>(spec.records.size());
    for (const fx::runlist::RecordSpec &r : preceding_)
        spec.records.push_back(r);

    fx::pickle::OpRecord rec;
    rec.op.key = signature;
    rec.op.header.id = kOpId;
    switch (form_) {
    case Form::typical:
        rec.op.body.push_back(0); // the word streams without class index carry
        rec.op.body.insert(rec.op.body.end(), positions.begin(), positions.end());
        break;
    case Form::variadic:
        rec.op.body.push_back(fx::op::variadic_count_word(static_cast<std::uint32_t>(positions.size()),
                                                          static_cast<std::uint32_t>(outputs_.size())));
        rec.op.body.insert(rec.op.body.end(), positions.begin(), positions.end());
        break;
    // The body stays empty; the operator gets nothing but its output records.
    case Form::outputs_only:
        break;
    case Form::raw:
        rec.op.body.insert(rec.op.body.end(), body_.begin(), body_.end());
        break;
    }
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        rec.tensors.push_back(tensor_record(outputs_[i], out_pool, out_offset[i], dynamic_));
    if (vector_list_) {
        // Word 1 stays the main list's (its records signal it); word 2, the last, counts the worker's entry
        // down, and the main list's end waits on it.
        rec.op.list = 1;
        rec.op.header.mode = fx::op::CheckpointMode::signal;
        rec.op.header.signal = 2;
        spec.checkpoints = {0, 0, 1};
    }
    spec.records.push_back(rec);
    for (const fx::runlist::RecordSpec &r : following_)
        spec.records.push_back(r);

    for (const GraphOutput &o : graph_outputs_)
        spec.outputs.push_back(tensor_record(o.tensor, 0, 0, dynamic_));
    // States have to come after all graph outputs: get_persistent_state_tensor and the checks in
    // run_as count on that order, and the record below gives how many there are.
    for (const TensorArg &t : states_)
        spec.outputs.push_back(tensor_record(t, 0, 0, dynamic_));
    if (!states_.empty())
        spec.aux1.push_back(
            fx::pickle::aux(fx::pickle::tag('P', 'S'), {static_cast<std::uint32_t>(states_.size()), 0}));
    if (dynamic_) spec.aux1.push_back(fx::pickle::aux(fx::pickle::tag('D', 'Y'), {}));

    return fx::pickle::pickle(spec);
}

fx::graph::WordStream OpTester::serialized() const {
    std::string signature;
    const ::testing::AssertionResult found = resolve(signature);
    if (!found) throw std::invalid_argument(found.message());
    return write(signature);
}

::testing::AssertionResult OpTester::run_as(const std::string &signature) const {
    // Layouts for which this code can compute where an element is stored. Graph inputs are held to
    // more: flat, and not a shape, because their raw bytes are handed to the graph as they are.
    auto writable = [](const TensorArg &t) {
        return t.facts().family == Ldefs::Family::Flat || t.facts().blocked() || t.facts().weights() ||
               t.facts().shape();
    };
    for (const Operand &o : operands_) {
        if (!writable(o.tensor) ||
            (o.graph_input && (o.tensor.facts().family != Ldefs::Family::Flat || o.tensor.facts().shape())))
            return ::testing::AssertionFailure() << "operand " << o.tensor.code() << ": not a layout the tester writes"
                                                 << (o.graph_input ? " for a graph input" : "");
        if (!o.tensor.has_data())
            return ::testing::AssertionFailure()
                   << "operand " << o.tensor.code() << " " << dims_text(o.tensor.dims()) << " holds "
                   << o.tensor.raw().size() << " bytes, needs " << o.tensor.storage_bytes();
    }
    for (const TensorArg &t : outputs_)
        if (!writable(t))
            return ::testing::AssertionFailure() << "output " << t.code() << ": not a layout the tester writes";

    const fx::graph::WordStream stream = write(signature);
    // Declared before the session, so it is destroyed after the graph and environment are gone.
    const fx::graph::ExactBuffer buf(stream);

    Session s;
    if (kestrel_nn_open(workers_ ? "&kesnn_workers=1" : "&kesnn_workers=0", &s.env) != 0)
        return ::testing::AssertionFailure() << "no environment";
    std::vector<optionpair> opts;
    // The pairs point into the strings of options_, which belong to this object and outlast the
    // call.
    for (const auto &[name, value] : options_)
        opts.push_back(optionpair{name.c_str(), value.c_str()});
    if (dynamic_) opts.push_back(optionpair{"dynamic_graph_input", "1"});
    const int restored =
        kestrel_nn_deserialize(s.env, &s.graph, 0, reinterpret_cast<const std::uint8_t *>(buf.data()), buf.length(),
                               opts.empty() ? nullptr : opts.data(), static_cast<std::uint32_t>(opts.size()));
    if (restored != 0 || s.graph == 0)
        return ::testing::AssertionFailure() << signature << ": restore answered " << restored;

    std::vector<std::vector<std::uint8_t>> input_data;
    std::vector<kestrel_nn_tensordef> defs;
    for (const Operand &o : operands_) {
        if (!o.graph_input) continue;
        input_data.push_back(o.tensor.raw());
    }
    std::vector<std::unique_ptr<GuardedBuffer>> guarded;
    // Counts graph inputs only, so it can differ from the operand's place in operands_.
    std::size_t in = 0;
    for (const Operand &o : operands_) {
        if (!o.graph_input) continue;
        std::uint8_t *bytes = input_data[in].data();
        if (guard_) {
            guarded.push_back(std::make_unique<GuardedBuffer>(input_data[in]));
            bytes = guarded.back()->data();
        }
        kestrel_nn_tensordef d{};
        // The buffer is described by the valid dims when the case gives them, while data_len
        // remains the full size of the data.
        const std::vector<std::uint32_t> &dims = o.valid_dims.empty() ? o.tensor.dims() : o.valid_dims;
        for (std::size_t i = 0; i < dims.size() && i < std::size(d.dims); ++i)
            d.dims[i] = dims[i];
        d.rank = static_cast<std::uint32_t>(dims.size());
        d.data = bytes;
        d.data_len = static_cast<std::uint32_t>(input_data[in].size());
        defs.push_back(d);
        ++in;
    }
    std::vector<std::vector<std::uint8_t>> output_data;
    std::vector<kestrel_nn_tensordef> out_defs;
    for (const GraphOutput &o : graph_outputs_)
        output_data.emplace_back(o.buffer_bytes, o.fill);
    // One definition per graph output. States get none: they stay inside the graph and are read
    // from there after execution.
    for (std::size_t i = 0; i < graph_outputs_.size(); ++i) {
        kestrel_nn_tensordef d{};
        d.data = output_data[i].data();
        d.data_len = static_cast<std::uint32_t>(output_data[i].size());
        out_defs.push_back(d);
    }
    {
        const auto held_graph = kxn::c_api_find_graph(s.graph);
        Graph *restored_graph = dynamic_cast<Graph *>(held_graph.get());
        if (restored_graph == nullptr) return ::testing::AssertionFailure() << signature << ": no graph to set up";
        // Constants below their max dims, as an earlier operator of a dynamic graph would leave them.
        const std::vector<const Operand *> ops = op_operands();
        for (std::size_t i = 0; i < ops.size(); ++i) {
            if (ops[i]->graph_input || ops[i]->valid_dims.empty()) continue;
            const Op *op = find_op(*restored_graph, kOpId);
            const Tensor *t = op != nullptr ? io_of(*op, static_cast<unsigned>(i), true) : nullptr;
            if (t == nullptr || t->rank() != ops[i]->valid_dims.size())
                return ::testing::AssertionFailure() << signature << ": no operand " << i << " to give valid dims";
            const_cast<Tensor *>(t)->set_valid_dims(ops[i]->valid_dims.data());
        }
        // Outputs start zeroed: the cases state their expectations over fresh outputs, while the memory under
        // them (VTCM, pools) holds whatever it held before.
        if (const Op *op = find_op(*restored_graph, kOpId)) {
            for (unsigned i = 0; i < outputs_of(*op) && i < outputs_.size(); ++i) {
                const Tensor *t = io_of(*op, i, false);
                if (t == nullptr) continue;
                std::vector<std::uint32_t> dims;
                for (unsigned d = 0; d < t->rank(); ++d)
                    dims.push_back(t->dim(d));
                const unsigned eb = outputs_[i].facts().element_bytes;
                std::size_t n = 1;
                for (std::uint32_t d : dims)
                    n *= d;
                // Goes element by element because a blocked output is not contiguous. It reaches
                // only the elements at the output's current dims; bytes between and after them are
                // left alone.
                for (std::size_t e = 0; e < n; ++e) {
                    const std::vector<long> c = coords_of(e, dims);
                    const void *p = t->element_addr(static_cast<unsigned>(c.size()), c.data(), nullptr);
                    if (p != nullptr) std::memset(const_cast<void *>(p), 0, eb);
                }
            }
        }
        if (guard_)
            if (const Op *op = find_op(*restored_graph, kOpId))
                for (unsigned i = 0; i < outputs_of(*op) && i < outputs_.size(); ++i) {
                    auto *t = const_cast<Tensor *>(io_of(*op, i, false));
                    if (t == nullptr || t->raw_data() == nullptr || outputs_[i].facts().blocked()) continue;
                    // The space from the end of the output to the next pool boundary belongs to no
                    // tensor. An output of 300 bytes has 212 such bytes, one of 512 has none.
                    // Blocked outputs are left out here; their unused bytes are handled through
                    // storage_padding.
                    const std::size_t stored = outputs_[i].stored_bytes();
                    auto *after = static_cast<std::uint8_t *>(t->raw_data()) + stored;
                    std::memset(after, kPoolPattern, round_up(stored, kPoolAlign) - stored);
                }
        if (keep_padding_)
            if (const Op *op = find_op(*restored_graph, kOpId))
                for (unsigned i = 0; i < outputs_of(*op) && i < outputs_.size(); ++i)
                    if (const Tensor *t = io_of(*op, i, false); t != nullptr && outputs_[i].facts().blocked())
                        for (std::uint8_t *p : storage_padding(*t, outputs_[i].facts().element_bytes))
                            *p = kPoolPattern;
        if (before_execution_) before_execution_(*restored_graph);
    }
    int status = 0;
    for (unsigned run = 0; run < executions_; ++run) {
        status = kestrel_nn_execute(s.env, s.graph, defs.data(), static_cast<std::uint32_t>(defs.size()),
                                    out_defs.data(), static_cast<std::uint32_t>(out_defs.size()));
        if (status != 0) break;
        if (between_ && run + 1 < executions_) {
            // The graph and operator are looked up afresh for each call of the hook.
            Graph *g = dynamic_cast<Graph *>(kxn::c_api_find_graph(s.graph).get());
            const Op *op = g != nullptr ? find_op(*g, kOpId) : nullptr;
            if (op == nullptr)
                return ::testing::AssertionFailure() << signature << ": the operator is not in the run lists";
            between_(*g, *op);
        }
    }
    // An expected failure ends as a success here, without looking at the outputs, unless the case
    // asks for them to be compared even so. A status of 0 where a failure was expected is itself
    // reported.
    if (status != status_)
        return ::testing::AssertionFailure()
               << signature << ": execution answered " << status << ", expected " << status_;
    if (status != 0 && !compare_on_failure_) return ::testing::AssertionSuccess();

    Graph *g = dynamic_cast<Graph *>(kxn::c_api_find_graph(s.graph).get());
    const Op *op = g != nullptr ? find_op(*g, kOpId) : nullptr;
    if (op == nullptr) return ::testing::AssertionFailure() << signature << ": the operator is not in the run lists";
    if (inspect_) inspect_(*g);
    if (outputs_of(*op) != outputs_.size())
        return ::testing::AssertionFailure()
               << signature << ": the operator has " << outputs_of(*op) << " outputs, the case " << outputs_.size();
    if (guard_)
        for (unsigned i = 0; i < outputs_.size(); ++i) {
            auto *t = const_cast<Tensor *>(io_of(*op, i, false));
            if (t == nullptr || t->raw_data() == nullptr || outputs_[i].facts().blocked()) continue;
            const std::size_t stored = outputs_[i].stored_bytes();
            const auto *after = static_cast<const std::uint8_t *>(t->raw_data()) + stored;
            // Covers the same bytes as the setup, so the first one that no longer holds the
            // pattern shows a write past the output. The number in the message counts from the
            // start of the output.
            for (std::size_t k = 0; k < round_up(stored, kPoolAlign) - stored; ++k)
                if (after[k] != kPoolPattern)
                    return ::testing::AssertionFailure() << signature << ": output " << i << " wrote the pool's byte "
                                                         << stored + k << ", past its " << stored << " bytes";
        }

    if (keep_padding_)
        for (unsigned i = 0; i < outputs_.size(); ++i) {
            const Tensor *t = io_of(*op, i, false);
            if (t == nullptr || !outputs_[i].facts().blocked()) continue;
            std::size_t changed = 0;
            for (const std::uint8_t *p : storage_padding(*t, outputs_[i].facts().element_bytes))
                changed += *p != kPoolPattern;
            if (changed != 0)
                return ::testing::AssertionFailure()
                       << signature << ": output " << i << " changed " << changed << " bytes of its storage padding";
        }

    // Operands and outputs as the operator sees them: at their valid dims.
    std::vector<TensorArg> inputs;
    for (const Operand &o : operands_)
        if (o.operand) inputs.push_back(o.valid_dims.empty() ? o.tensor : o.tensor.valid_view(o.valid_dims));
    std::vector<TensorArg> expected;
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        expected.push_back(output_valid_dims_[i].empty() ? outputs_[i] : outputs_[i].valid_view(output_valid_dims_[i]));
    if (reference_) {
        // The outputs are sized and zeroed first, so a reference can write elements by index and
        // need not set the zeros. One it cannot predict it may leave without data, and that output
        // is then checked for shape and type only.
        for (TensorArg &t : expected)
            t.raw().assign(t.storage_bytes(), 0);
        reference_(inputs, expected);
    }

    // Differences in values are gathered here so that one run reports all of them. Structural
    // problems, such as a missing tensor or wrong dims, return at once because nothing after them
    // could be compared.
    auto failure = ::testing::AssertionFailure();
    bool failed = false;
    // Graph outputs from the caller's buffers, persistent state from the graph's own tensors.
    for (std::size_t i = 0; i < graph_outputs_.size() + states_.size(); ++i) {
        const bool state = i >= graph_outputs_.size();
        const TensorArg &want = state ? states_[i - graph_outputs_.size()] : graph_outputs_[i].tensor;
        const std::string which = signature + (state ? " state " + std::to_string(i - graph_outputs_.size())
                                                     : " graph output " + std::to_string(i));
        if (!want.has_data()) continue;
        // Copied for its dims, code and quantization; the bytes are then overwritten with what the
        // graph produced.
        TensorArg found = want;
        const std::uint8_t *bytes = nullptr;
        if (state) {
            Tensor *t = g->get_persistent_state_tensor(static_cast<int>(i - graph_outputs_.size()));
            if (t == nullptr || t->raw_data() == nullptr)
                return ::testing::AssertionFailure() << which << " has no storage";
            bytes = static_cast<const std::uint8_t *>(t->raw_data());
        } else {
            // Tested before the copy below, which reads the full size of the expected tensor from
            // the buffer.
            if (output_data[i].size() < want.storage_bytes())
                return ::testing::AssertionFailure() << which << ": the buffer is shorter than the expected tensor";
            bytes = output_data[i].data();
        }
        std::memcpy(found.raw().data(), bytes, want.storage_bytes());
        ::testing::AssertionResult same = compare_tensors(which, found, want, inputs, tolerance_);
        if (!same) {
            failed = true;
            failure << same.message();
        }
    }
    if (graph_check_) {
        ::testing::AssertionResult r = graph_check_(*g, *op);
        if (!r) {
            failed = true;
            failure << signature << ": " << r.message();
        }
    }
    if (output_check_) {
        // The index runs through graph outputs and then states, the order in which write() listed
        // them.
        for (unsigned i = 0; i < graph_outputs_.size() + states_.size(); ++i) {
            const Tensor *t = g->get_input_output_tensor(static_cast<int>(i), false);
            if (t == nullptr) return ::testing::AssertionFailure() << signature << ": no output table entry " << i;
            ::testing::AssertionResult r = output_check_(*t, i);
            if (!r) {
                failed = true;
                failure << signature << " output table entry " << i << ": " << r.message();
            }
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TensorArg &want = expected[i];
        const Tensor *t = io_of(*op, static_cast<unsigned>(i), false);
        const std::string which = signature + " output " + std::to_string(i);
        if (t == nullptr) return ::testing::AssertionFailure() << which << " is missing";
        std::vector<std::uint32_t> dims;
        for (unsigned d = 0; d < t->rank(); ++d)
            dims.push_back(t->dim(d));
        const DTypeScaleOffset q = t->get_dtype_intfc();
        // The dims are the operator's result after execution, so this also checks the valid dims
        // that it set. It has to pass before the loop below, which walks the wanted elements with
        // coordinates made from these dims.
        if (dims != want.dims() || q.dtype != want.facts().dtype)
            return ::testing::AssertionFailure()
                   << which << " is " << dims_text(dims) << " of element type " << static_cast<int>(q.dtype)
                   << ", expected " << dims_text(want.dims()) << " of " << static_cast<int>(want.facts().dtype);
        const bool bounded = i == 0 && bounds_;
        // The case states its shape and type only (or its reference left out an output it does not predict).
        if (!want.has_data() && !bounded) continue;

        TensorArg found = want;
        // Takes the scale and offset from the operator's own tensor, so the real values compared
        // by tolerance or bounds are those its codes stand for there. The bytewise comparison does
        // not look at them.
        found.quant(q.scale, q.offset);
        const unsigned eb = want.facts().element_bytes;
        found.raw().assign(want.storage_bytes(), 0);
        // Collects the elements into packed row-major order whatever the layout, the form in which
        // the expected data is kept.
        for (std::size_t e = 0; e < want.elements(); ++e) {
            const std::vector<long> c = coords_of(e, dims);
            const void *p = t->element_addr(static_cast<unsigned>(c.size()), c.data(), nullptr);
            if (p == nullptr) return ::testing::AssertionFailure() << which << ": no element at " << coords_text(c);
            std::memcpy(found.raw().data() + e * eb, p, eb);
        }
        if (bounded) {
            ::testing::AssertionResult near = within_bounds(which, found, bounds_(inputs), inputs);
            if (!near) {
                failed = true;
                failure << near.message();
            }
        }
        if (!want.has_data()) continue;

        ::testing::AssertionResult same = compare_tensors(which, found, want, inputs, tolerance_);
        if (!same) {
            failed = true;
            failure << same.message();
        }
    }
    if (failed) return failure;
    return ::testing::AssertionSuccess();
}

} // namespace fx
