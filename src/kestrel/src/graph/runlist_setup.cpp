// Sizing a graph's run lists, its checkpoint words, and the small records of the run lists.

#include <stdexcept>

#include "kxn/deserz.h"
#include "kxn/environment.h"
#include "kxn/graph.h"
#include "kxn/log.h"
#include "kxn/runlists.h"
#include "kxn/status.h"

namespace kxn {

void OpTraceBuffer::resize(std::size_t n) {
    if (n == 0) {
        records.reset();
        first = end = nullptr;
        return;
    }
    records.reset(new Event[n]());
    first = records.get();
    end = first + n;
}

RunLists::~RunLists() {
    for (RecompileNode *&head : recompile_lists) {
        while (head != nullptr) {
            RecompileNode *n = head->next;
            delete head;
            head = n;
        }
    }
}

void RunLists::read_checkpoints(Deserz &d) {
    const std::uint32_t n = d.next_word();
    // Each value is one word of the stream: a count the stream cannot hold is refused before anything is
    // allocated for it.
    if (std::uint64_t{n} * 4 > d.remaining_bytes()) Deserz::throw_underflow();
    initial_checkpoints.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        initial_checkpoints[i] = d.next_word();
    live_checkpoints.assign(n, 0);
}

void RunLists::set_list_size(GraphData::ListType list, std::uint32_t n) {
    GraphData::RunListSet &set = sets[list & 3u];
    set.ops.assign(n, nullptr);
    set.attrs.assign(n, GraphData::RunListAttr{});
}

std::uint32_t RunLists::decode_auxdata_modes(Deserz &d, unsigned n_words, std::uint32_t modes) {
    if (n_words == 0) return modes;
    modes = d.next_word();
    d.deserialize_skip_words(n_words - 1);
    return modes;
}

std::uint32_t *RunLists::checkpoint_word(std::int32_t index) {
    if (index < 0) return nullptr;
    if (static_cast<std::size_t>(index) >= live_checkpoints.size()) throw std::out_of_range("vector");
    return &live_checkpoints[static_cast<std::size_t>(index)];
}

} // namespace kxn

unsigned Graph::setup_runlists(KestrelNNEnv &env, kxn::Deserializer &d, unsigned &main_size, unsigned &A, unsigned &B,
                               unsigned &C, unsigned &M, unsigned &S) {
    const auto w = d.deserialize_uint32_x3();
    A = w[0];
    B = w[1];
    C = w[2];
    M = static_cast<unsigned>(run_lists.sets[GraphData::kMatrixList].ops.size());
    S = static_cast<unsigned>(run_lists.sets[GraphData::kEltwiseList].ops.size());
    // Every operator record takes at least its prefix word and its operator word, the lists hold no more
    // operators than there are records, and self-slicing adds at most three entries per record: sizes
    // beyond that are refused before anything is allocated for them.
    std::uint64_t vec_size = std::uint64_t{C} + 1;
    std::uint64_t elt_size = S;
    if (options.op_self_slice_enable) {
        vec_size += run_lists.self_slice_counts[0];
        elt_size += run_lists.self_slice_counts[1];
    }
    const std::uint64_t max_extra = std::uint64_t{A} * 3;
    if (std::uint64_t{B} + C + M + S > A || std::uint64_t{A} * 8 > d.remaining_bytes() ||
        vec_size > C + 1 + max_extra || elt_size > S + max_extra) {
        NN_LOG_ERROR("%s:3405::ERROR:run-list sizes do not fit the serialized graph: %u records, %u + %u + %u + %u "
                     "listed\n",
                     "graph", A, B, C, M, S);
        state = kxn::kGraphStateMalformed;
        return 0;
    }
    main_size = (A >> 4) + B + 17;
    if (M == 0) {
        options.teml_type = kxn::option_choice_lookup("fg");
    } else if (env.get_num_teml_threads() == 0) {
        NN_LOG_ERROR("%s:3411::ERROR:Can't run Teml in bg\n", "graph");
        state = kxn::kGraphStateMalformed;
        return 0;
    } else {
        options.teml_type = kxn::option_choice_lookup("bg");
    }
    if (S != 0 && env.get_num_sarn_threads() == 0) {
        NN_LOG_ERROR("%s:3061::ERROR:deserialize failed: No Sarn threads were specified and this graph has an Sarn "
                     "runlist.\n",
                     "graph");
        state = kxn::kGraphStateMalformed;
        return 0;
    }
    run_lists.set_list_size(GraphData::kMainList, main_size);
    run_lists.set_list_size(GraphData::kVectorList, static_cast<std::uint32_t>(vec_size));
    run_lists.set_list_size(GraphData::kMatrixList, M);
    run_lists.set_list_size(GraphData::kEltwiseList, static_cast<std::uint32_t>(elt_size));
    return main_size;
}
