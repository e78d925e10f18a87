#ifndef TESTS_SUPPORT_HEAP_TENSORS_H
#define TESTS_SUPPORT_HEAP_TENSORS_H

// Rank-4 tensors of a named type made outside any restored graph, their storage from the heap, for suites
// that call an implementation directly on tensors in memory.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kxn/allocator.h"
#include "kxn/graph.h"
#include "kxn/tensor.h"
#include "kxn/tensor_types.h"
#include "support/dims.h"

namespace support {

class HeapTensors {
public:
    HeapTensors() : heap_(graph_) {}

    // A tensor of the type of that name (a tensor_type_table name: "PlainFloat", "Int32", ...), with its
    // storage allocated; null for an unknown name.
    std::unique_ptr<Tensor> make(const char *name, const fx::Dims &d, float scale = 1.0f, std::int32_t offset = 0) {
        const kxn::TensorTypeDesc *type = nullptr;
        for (const auto &t : kxn::tensor_type_table())
            if (std::string(t.name) == name) type = &t;
        if (type == nullptr) return nullptr;
        OutputDef def{};
        def.rank = 4;
        def.dtype = type->dtype;
        def.scale = scale;
        def.offset = offset;
        for (unsigned k = 0; k < 4; ++k)
            def.dims[k] = d[k];
        std::unique_ptr<Tensor> t = type->make(nullptr, def, graph_);
        t->allocate_func(heap_, 0);
        return t;
    }
    Graph &graph() { return graph_; }

private:
    struct Heap : kxn::Allocator {
        explicit Heap(Graph &gr) : kxn::Allocator(0, gr) {}
        ~Heap() override {
            for (void *p : blocks)
                std::free(p);
        }
        int allocate_n(void **out, unsigned n, unsigned size, unsigned align, MemoryClass, unsigned, DType) override {
            const std::size_t a = align < 64 ? 64 : align, step = (std::size_t(size) + a - 1) / a * a;
            void *p = std::aligned_alloc(a, step * n);
            if (p == nullptr) return -1;
            blocks.push_back(p);
            for (unsigned i = 0; i < n; ++i)
                out[i] = static_cast<unsigned char *>(p) + i * step;
            return 0;
        }
        std::vector<void *> blocks;
    };
    Graph graph_;
    Heap heap_;
};

} // namespace support

#endif
