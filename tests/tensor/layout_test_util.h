#ifndef TESTS_TENSOR_LAYOUT_TEST_UTIL_H
#define TESTS_TENSOR_LAYOUT_TEST_UTIL_H

// Shared by the layout, concrete-type and registry suites: a graph with memory pools to restore tensors
// into, an allocator that hands out real blocks and records its calls, an enumerator that records what a
// tensor reports, and a reference checksum walk.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kxn/concrete_tensor.h"
#include "kxn/deserz.h"
#include "kxn/graph.h"
#include "support/layout_writer.h"
#include "tensor_test_util.h"

namespace lt {

// Pool 1 is TCM, pool 2 a megabyte of main memory that restored tensors point into.
class RestoreFixture {
public:
    static constexpr unsigned kMainPool = 2;
    static constexpr unsigned kMainPoolBytes = 1u << 20;

    RestoreFixture() {
        fx::tensor::PoolTableSpec spec;
        spec.pools = {{4096, 256, fx::tensor::kClassTcm, {}}, {kMainPoolBytes, 256, fx::tensor::kClassMain, {}}};
        fx::graph::WordStream s;
        fx::tensor::pool_table(s, spec);
        if (f.restore(s) != 0) throw std::runtime_error("pool table did not restore");
        main_pool = static_cast<unsigned char *>(f.pool(kMainPool).address);
    }

    // A reader over s attached to the graph; the reader keeps the stream's flags.
    kxn::Deserializer &reader(const fx::graph::WordStream &s, bool class_index = true, bool dynamic_shapes = false) {
        kxn::Deserializer &r = f.reader(s);
        r.class_index_present = class_index;
        r.dynamic_shapes_present = dynamic_shapes;
        r.blocktable_links.resize(8);
        return r;
    }
    std::size_t consumed_words() const { return f.consumed_words(); }
    Graph &graph() { return f.graph; }
    kxn::Crate &crate() { return *kxn::graph_crate(f.graph); }
    bool in_crate(const void *p) {
        kxn::Crate::chunkhdr *c = crate().current_chunk();
        const auto *b = reinterpret_cast<const unsigned char *>(p);
        return c != nullptr && b >= c->data() && b < c->data() + c->data_size;
    }

    tt::AllocFixture f;
    unsigned char *main_pool = nullptr;
};

// Hands out zeroed blocks of the requested size and alignment, and remembers every request.
class BlockAllocator : public kxn::Allocator {
public:
    struct Call {
        unsigned n, size, align;
        MemoryClass mc;
        unsigned flags;
        DType dtype;
    };
    explicit BlockAllocator(Graph &g) : kxn::Allocator(0, g) {}
    ~BlockAllocator() override {
        for (const Block &b : blocks_)
            ::operator delete (b.p, std::align_val_t{b.align});
    }
    int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass mc, unsigned flags,
                   DType dtype) override {
        calls.push_back({n, size, align, mc, flags, dtype});
        for (unsigned i = 0; i < n; ++i) {
            const unsigned a = align < 16 ? 16 : align;
            void *p = ::operator new (size == 0 ? 1 : size, std::align_val_t{a});
            std::memset(p, 0, size);
            blocks_.push_back({p, a});
            out[i] = p;
        }
        return 0;
    }
    std::vector<Call> calls;

private:
    struct Block {
        void *p;
        std::size_t align;
    };
    std::vector<Block> blocks_;
};

class RecordingEnumerator : public kxn::MemBlockEnumerator {
public:
    struct Report {
        const Tensor *t;
        MemoryClass mc;
        void *const *blocks;
        unsigned n;
    };
    int report_blocks(const Tensor &t, MemoryClass mc, void *const *blocks, unsigned n) override {
        reports.push_back({&t, mc, blocks, n});
        return 0;
    }
    std::vector<Report> reports;
};

inline OutputDef output_def(std::initializer_list<unsigned> dims, DType dt, std::int32_t offset = 0,
                            float scale = 1.0f) {
    OutputDef def{};
    def.rank = static_cast<unsigned>(dims.size());
    def.dtype = dt;
    unsigned i = 0;
    for (unsigned d : dims)
        def.dims[i++] = d;
    def.offset = offset;
    def.scale = scale;
    return def;
}

// The checksum by its definition, over the element addresses the tensor itself gives: bytes of
// (element XOR element (0,0,0,0)) fed least significant first through kxn::checksum_bytes, the result
// XORed with that first element.
inline std::uint64_t reference_checksum(const Tensor &t, unsigned elem_bytes) {
    const auto d = t.get_dims();
    if (d[0] == 0 || d[1] == 0 || d[2] == 0 || d[3] == 0) return 0;
    auto value = [&](long b, long h, long w, long c) {
        const long co[4] = {b, h, w, c};
        std::uint64_t v = 0;
        std::memcpy(&v, t.element_addr(4, co, nullptr), elem_bytes);
        return v;
    };
    const std::uint64_t x0 = value(0, 0, 0, 0);
    std::uint64_t state = 0;
    for (long b = 0; b < long(d[0]); ++b)
        for (long h = 0; h < long(d[1]); ++h)
            for (long w = 0; w < long(d[2]); ++w)
                for (long c = 0; c < long(d[3]); ++c) {
                    const std::uint64_t v = value(b, h, w, c) ^ x0;
                    unsigned char bytes[8];
                    for (unsigned k = 0; k < elem_bytes; ++k)
                        bytes[k] = static_cast<unsigned char>(v >> (8 * k));
                    state = kxn::checksum_bytes(state, bytes, elem_bytes);
                }
    return state ^ x0;
}

// Dims that suit every layout of a family: whole crouton blocks of any block shape, whole weight groups.
inline std::vector<std::uint32_t> record_dims(const kxn::TensorTypeDesc &t) {
    switch (t.family) {
    case Ldefs::Family::Crouton:
        return {1, 8, 32, 32};
    case Ldefs::Family::Weights:
        return {1, 4, 32, 32};
    case Ldefs::Family::Singular:
        return {1, 1, 1, 1};
    case Ldefs::Family::Flat:
        break;
    }
    if (t.rank == 5) return {1, 2, 3, 4, 5};
    if (t.rank == 6) return {1, 2, 1, 3, 1, 2};
    return {1, 2, 3, 4};
}

// A record of type t whose storage starts at offset in pool (blocks one after another); quantized types
// get a new interface of offset 3 and scale 0.25.
inline fx::layout::LayoutRecordSpec record_for(const kxn::TensorTypeDesc &t, unsigned pool, std::uint32_t offset,
                                               bool class_index = true) {
    fx::layout::LayoutRecordSpec rec;
    if (t.quantized) rec.interface = fx::layout::InterfaceSpec{0, 3, 0.25f};
    fx::tensor::ShapeSpec shape;
    for (std::uint32_t d : record_dims(t)) {
        fx::tensor::DimSpec ds;
        ds.dim = d;
        shape.dims.push_back(ds);
    }
    rec.shape = shape;
    if (t.family == Ldefs::Family::Crouton) {
        std::uint32_t elements = 1;
        for (std::uint32_t d : record_dims(t))
            elements *= d;
        const std::uint32_t n = elements * t.element_size / 2048;
        std::vector<std::vector<std::uint32_t>> blocks = {fx::tensor::blk_pool256(pool, offset)};
        for (std::uint32_t i = 1; i < n; ++i)
            blocks.push_back(fx::tensor::blk_offset(offset + 2048 * i));
        if (class_index)
            rec.block_table = fx::tensor::bt_table(n, blocks);
        else
            rec.blocks = blocks;
    } else {
        rec.block_pointer = class_index ? fx::tensor::bp_compact(pool, offset) : fx::tensor::bp_old(pool, offset);
    }
    return rec;
}

inline std::ptrdiff_t byte_offset(const Tensor &t, const void *base, std::initializer_list<long> coords) {
    const std::vector<long> c(coords);
    return static_cast<const char *>(t.element_addr(static_cast<unsigned>(c.size()), c.data(), nullptr)) -
           static_cast<const char *>(base);
}

} // namespace lt

#endif
