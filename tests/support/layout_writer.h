#ifndef TESTS_SUPPORT_LAYOUT_WRITER_H
#define TESTS_SUPPORT_LAYOUT_WRITER_H

// Writers for whole tensor records of every layout, on top of the pool, block, shape and interface writers
// of tensor_writer.h. A tensor record is its header (type index, the type code when the index is new, and
// the extra word of streams without class index) followed by the layout's record: interface (quantized
// types only), shape, dynamic shape (graphs with dynamic shapes only), then the storage: one block pointer
// for flat, weight and predicate layouts, a block table for crouton layouts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/graph_writer.h"
#include "support/tensor_writer.h"

namespace fx::layout {

struct InterfaceSpec {
    std::uint32_t ref = 0; // shared-object reference; 0 introduces a new interface
    std::int32_t offset = 0;
    float scale = 1.0f;
};

struct LayoutRecordSpec {
    std::optional<InterfaceSpec> interface; // quantized types; plain types have no interface words
    fx::tensor::ShapeSpec shape;
    bool define_shape = true;                 // false: shape.ref names an existing shape
    std::optional<std::uint32_t> dynamic_ref; // written only for graphs with dynamic shapes
    // One-block layouts: the encoded block pointer (fx::tensor::bp_compact, fx::tensor::bp_old).
    std::vector<std::uint32_t> block_pointer;
    // Crouton layouts with class index: the block-table record.
    std::optional<fx::tensor::BlockTableSpec> block_table;
    // Crouton layouts without class index: the block words, followed by one filler word.
    std::optional<std::vector<std::vector<std::uint32_t>>> blocks;
};

fx::graph::WordStream &layout_record(fx::graph::WordStream &s, const LayoutRecordSpec &spec);

struct TensorHeaderSpec {
    std::uint32_t type_index = 0;
    std::optional<std::string> code; // written when the index introduces a new type
    bool anonymous = false;
    bool class_index = true; // false: the extra word of streams without class index follows
};

fx::graph::WordStream &tensor_header(fx::graph::WordStream &s, const TensorHeaderSpec &spec);

// Header and record together.
inline fx::graph::WordStream &tensor_record(fx::graph::WordStream &s, const TensorHeaderSpec &header,
                                            const LayoutRecordSpec &body) {
    tensor_header(s, header);
    return layout_record(s, body);
}

} // namespace fx::layout

#endif
