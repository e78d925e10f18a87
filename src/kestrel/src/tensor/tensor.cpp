/*
 * Supplies the fallback behaviour of the tensor class hierarchy, together with a running checksum
 * and two accessors for graph flags. A Tensor subclass that overrides nothing here reports zero or
 * empty results, and its tile calls end in helpers that print the dynamic type and throw.
 * FakeTensor stands apart: its methods either log an error and return a null or placeholder value,
 * or throw FakeTensor_badmethod.
 */
#include "kxn/tensor.h"

#include <algorithm>
#include <cstdio>
#include <typeinfo>

#include "kxn/graph_core.h"
#include "kxn/interface.h"
#include "kxn/log.h"

namespace kxn {

// Each byte advances the 64-bit state by two shift steps and is then XORed into the low eight
// bits. The result can be passed back as the state for the next run of bytes, giving the same
// value as one pass over both runs; n == 0 returns the state unchanged.
std::uint64_t checksum_bytes(std::uint64_t state, const unsigned char *bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        for (int step = 0; step < 2; ++step) {
            // The parity of state bits 0, 1, 3 and 4 becomes the new top bit. From state 1 with a
            // single zero byte, the first step gives 1 << 63, the second finds those bits clear
            // and gives 1 << 62, and the XOR changes nothing.
            const std::uint64_t feedback = static_cast<std::uint64_t>(__builtin_parityll(state & 0x1Bu));
            state = (state >> 1) | (feedback << 63);
        }
        state ^= bytes[i];
    }
    return state;
}

const char *get_op_true_name(const Op *) {
    return "op nullptr";
}

std::unique_ptr<Tensor> tensor_generator_scalar(const Op *, const OutputDef &, const void *, unsigned) {
    return {};
}

bool tensor_wide_crouton_disabled(const GraphCore &g) {
    return g.disable_wide_croutons;
}
bool tensor_tall_crouton_disabled(const GraphCore &g) {
    return g.disable_tall_croutons;
}

namespace tileExt_priv {

unsigned char *unsupported_read(const Tensor *t, unsigned, unsigned char *) {
    // The type name goes only to stderr, since the exception text is just "error". Dereferencing t
    // inside typeid selects the dynamic type, so the message names the subclass.
    std::fprintf(stderr, "unsupported: read tile on tensor type: %s\n", typeid(*t).name());
    std::fflush(stderr);
    throw std::runtime_error("error");
}

void unsupported_write(Tensor *t) {
    std::fprintf(stderr, "unsupported: write tile on tensor type: %s\n", typeid(*t).name());
    std::fflush(stderr);
    throw std::runtime_error("error");
}

} // namespace tileExt_priv

} // namespace kxn

// --- Tensor defaults ---

const char *Tensor::true_name() const {
    return typeid(*this).name();
}
std::uint32_t Tensor::find_content_hash() const {
    return 0;
}
unsigned Tensor::get_tensor_info() const {
    return 0;
}
unsigned Tensor::get_tensor_format_code() const {
    return 0;
}
void Tensor::set_raw_data_despite_danger(void *) {}
std::uint64_t Tensor::get_checksum() const {
    return 0;
}
void *Tensor::read_tile(unsigned flags, void *buf, unsigned, int, int, int) const {
    return kxn::tileExt_priv::unsupported_read(this, flags, static_cast<unsigned char *>(buf));
}
void Tensor::write_tile(unsigned, const void *, unsigned, int, int, int) {
    kxn::tileExt_priv::unsupported_write(this);
}
// Zero matches the default read_tile and write_tile, which throw on every call.
unsigned Tensor::tile_support_bits() const {
    return 0;
}

OutputDef Tensor::gen_output_def() const {
    OutputDef def{};
    const DTypeScaleOffset dso = get_dtype_intfc();
    def.rank = rank();
    def.dtype = dso.dtype;
    def.offset = dso.offset;
    def.scale = dso.scale;
    // At most eight dims are copied while def.rank keeps the full value: rank 10 fills dims[0] to
    // dims[7] and still reports 10.
    const unsigned n = std::min(def.rank, 8u);
    for (unsigned i = 0; i < n; ++i)
        def.dims[i] = dim(i);
    return def;
}

// Hands the seed back untouched, so a hash chained through this default keeps what was accumulated
// before.
unsigned long Tensor::build_hash(unsigned long seed, const unsigned *, unsigned) {
    return seed;
}
unsigned long Tensor::content_hash_data(const void *, unsigned, bool) {
    return 0;
}
unsigned long Tensor::content_hash_data_indirect(unsigned long seed, void **, unsigned, unsigned, bool) {
    return seed;
}

void Tensor::get_memory_blocks(kxn::minObj::hashset &, int) const {}
kxn::minObj::hashset Tensor::get_memory_blocks(int) const {
    return {};
}
// The clone defaults yield an empty pointer rather than throwing, so a caller has to test the
// result before using it.
std::unique_ptr<Tensor> Tensor::persistent_clone(kxn::Allocator *, bool) const {
    return {};
}
std::unique_ptr<Tensor> Tensor::shallow_clone_Op(kxn::Allocator *) const {
    return {};
}
std::unique_ptr<Tensor> Tensor::reallocate_clone(kxn::Allocator *, bool) const {
    return {};
}
void Tensor::persistent_decref(kxn::Allocator *, bool) const {}

// --- FakeTensor ---

namespace {
constexpr const char *kTensorFile = "tensor";
// Both pointers refer to entry 0 of the method table, so the logging methods can hand back a
// reference that is not null.
kxn::InterfaceRef unknown_ref() {
    return {&kxn::ifc_method_table[0], &kxn::ifc_method_table[0]};
}
} // namespace

kxn::InterfaceRef FakeTensor::interface() const {
    NN_LOG_ERROR("%s:219::ERROR:FakeTensor bad method call\n", kTensorFile);
    return unknown_ref();
}

void *FakeTensor::raw_data() {
    NN_LOG_ERROR("%s:257::ERROR:FakeTensor bad method call\n", kTensorFile);
    return nullptr;
}

void *FakeTensor::element_addr(unsigned, const long *, kxn::InterfaceRef *ir) const {
    // The placeholder is stored even though the returned address is null; ir itself is optional.
    if (ir != nullptr) *ir = unknown_ref();
    NN_LOG_ERROR("%s:263::ERROR:FakeTensor bad method call\n", kTensorFile);
    return nullptr;
}

const kxn::ShapeFlags *FakeTensor::get_dynamic_shape_obj() const {
    NN_LOG_ERROR("%s:290::ERROR:FakeTensor bad method call\n", kTensorFile);
    return nullptr;
}

// From here on the methods throw instead of logging, so no made-up size or comparison result
// reaches the caller.
void FakeTensor::allocate_func(kxn::Allocator &, unsigned) {
    throw FakeTensor_badmethod("allocate");
}
unsigned FakeTensor::total_storage_elements() const {
    throw FakeTensor_badmethod("total_storage_elements");
}
unsigned FakeTensor::total_storage_bytes() const {
    throw FakeTensor_badmethod("total_storage_elements");
}
unsigned FakeTensor::valid_storage_elements() const {
    throw FakeTensor_badmethod("valid_storage_elements");
}
unsigned FakeTensor::valid_storage_bytes() const {
    throw FakeTensor_badmethod("valid_storage_elements");
}
int FakeTensor::compare_sametype(const Tensor *) const {
    throw FakeTensor_badmethod("compare_sametype");
}
int FakeTensor::clone_util(kxn::Allocator *, std::unique_ptr<Tensor> *, tensor_blockinfo *) const {
    throw FakeTensor_badmethod("clone_util");
}
