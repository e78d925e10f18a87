/*
 * Appends a tensor's header and then its record to a word stream in the fixed order a reader
 * expects. The optional fields of the specs decide which words appear, and nothing here checks
 * that the chosen fields fit together.
 */
#include "support/layout_writer.h"

namespace fx::layout {

fx::graph::WordStream &layout_record(fx::graph::WordStream &s, const LayoutRecordSpec &spec) {
    if (spec.interface)
        fx::tensor::scale_offset_interface(s, spec.interface->ref, spec.interface->offset, spec.interface->scale,
                                           spec.interface->ref == 0);
    fx::tensor::shape_record(s, spec.shape, spec.define_shape);
    if (spec.dynamic_ref) s.word(*spec.dynamic_ref);
    // With both set, the block table wins; block_pointer is written when neither is.
    if (spec.block_table) {
        fx::tensor::blocktable_record(s, *spec.block_table);
    } else if (spec.blocks) {
        fx::tensor::block_words(s, *spec.blocks);
        s.word(0); // the word that follows a table of streams without class index
    } else {
        s.words(spec.block_pointer);
    }
    return s;
}

fx::graph::WordStream &tensor_header(fx::graph::WordStream &s, const TensorHeaderSpec &spec) {
    s.word((spec.anonymous ? 0x80000000u : 0u) | spec.type_index);
    if (spec.code) s.str(*spec.code);
    if (!spec.class_index) s.word(0);
    return s;
}

} // namespace fx::layout
