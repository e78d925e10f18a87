// Regular multi-class suppression in one operator: per batch the candidates of every class are gathered
// from packed per-class score rows (dense scores, or per-class lists of a score filter), sorted, suppressed
// per class with a decaying IoU threshold under a per-class and a total cap, and the surviving boxes,
// scores, classes and counts written with copies of the matching rows of any number of feature tensors. The
// DetectionOut form lists its first two outputs the other way round.
//
// Host decisions where the graph's sizes would otherwise be trusted: a class_start past the class rows, a
// count row outside the counts tensor, packed scores, boxes or outputs smaller than the indexing needs, and
// a candidate whose box row lies outside its batch's boxes are refused with 255 before any output is
// written (every batch is gathered and selected first); class counts are held to [0, E]; scores and classes
// are written for rows below min(R, M), the room each batch has in them; a feature row past the input
// feature's rows is written as zeros; an allocation failure answers 255.

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "bbox_utils.h"
#include "detection_tensors.h"
#include "fast_nms_op.h"
#include "kxn/float16.h"
#include "kxn/log.h"
#include "kxn/op_registration.h"
#include "kxn/tensor.h"
#include "kxn/variadic_op.h"

namespace kxn::detection {

namespace {

// Prefix of the log messages below. The spelling matches the name given to KXN_OP_FILE at the end,
// so a search in the logs has to use it as it stands.
constexpr const char *kFile = "non_max_supression";
// Besides 0 for success there are two answers. kUnsupported is returned when a tensor's element
// type is not the one the code addresses; kRefused covers parameter values, sizes and indices that
// do not fit, and a failed allocation.
constexpr int kRefused = 255, kUnsupported = 7;

using Features = vector_view<Tensor const *const>;
using FeatureOuts = vector_view<const TensorPtr>;

// Bytes of one stored score: 1 for u8, 4 for f32, 2 for u16 and f16. The writing loop uses it both
// as the number of bytes copied from a selected candidate and as the step through the score
// output, so it must agree with score_type.
template <Score S> constexpr std::size_t sizeof_score() {
    return S == Score::u8 ? 1 : (S == Score::f32 ? 4 : 2);
}
// Element type the score output must have for the instance. The quantized and float32 cases return
// from their own branch, and whatever remains falls through to Float16, so a new Score value
// without a branch here would be taken for half floats.
template <Score S> constexpr DType score_type() {
    if constexpr (S == Score::u8) return DType::QUInt8;
    if constexpr (S == Score::u16) return DType::QUInt16;
    if constexpr (S == Score::f32) return DType::Float32;
    return DType::Float16;
}

// The score threshold in the compared domain: quantized thresholds as their real value truncated to an
// unsigned code, half thresholds as the half's value.
template <Score S> typename ScoreTraits<S>::compared score_threshold(const Tensor &t) {
    // Quantized scores are compared as integer codes, so the threshold is cut down to a whole code
    // once instead of turning each score into a real number. A threshold of 127.9 becomes 127
    // before any comparison.
    if constexpr (S == Score::u8 || S == Score::u16) {
        return truncated_uint(real_param(t));
    } else {
        // For f32 and f16 scores the threshold tensor may hold a half or another type that
        // real_param reads. The test on h.n keeps h[0] from being read on an empty tensor,
        // although regular_nms has refused an empty parameter before it gets here.
        const auto h = flat<const std::uint16_t>(t, DType::Float16);
        return h.ok && h.n > 0 ? half_value(h[0]) : real_param(t);
    }
}

// What differs between the heap form and the graph-memory form: the lines of the checks, and where the
// candidates, the selected list and the counters live (null: the heap), which also decides whether the
// counters are cleared per batch or once per call.
struct Form {
    // Numbers printed after the file name in four of the refusal messages. They differ from form
    // to form, which lets a log line show which entry point was refused; they steer nothing else.
    int line_m, line_iou, line_features, line_per_class;
    // The three belong together. regular_nms tests candidates alone to pick the form and then
    // dereferences selected and counters as well, so set all of them or leave all of them null.
    Tensor *candidates, *selected, *counters;
    // The post-processing form: the candidates come ordered from a list (records or 8-bit keys) and its
    // counts, one row of each per batch (or the one row count_row names).
    const Tensor *list = nullptr, *list_count = nullptr;
};

// One bundle of references, so that entry points with different parameter orders can share
// regular_nms. It is filled by position with braces, and nearly all members are plain Tensor
// references: exchanging two members here, or two arguments in a caller, still compiles and
// silently swaps operands.
struct Operands {
    Tensor &out_boxes, &out_scores, &out_classes, &out_count;
    FeatureOuts out_features;
    // These fifteen follow the operator's inputs i0 to i14 in order: boxes is i0, packed_scores
    // i1, iou_threshold i4, score_threshold i5, shared_boxes i10 and count_row i14. Moving one
    // means changing the order in each of the four callers.
    const Tensor &boxes, &packed_scores, &class_counts, &dense_scores, &iou_threshold, &score_threshold,
        &detections_per_class, &keep_class_ids, &background_class, &include_background, &shared_boxes, &threshold_decay,
        &soft_nms_sigma, &class_start, &count_row;
    Features in_features;
};

// The order is fixed: element types, parameter values, reach of the tensors, candidates of all
// batches, working memory, and only then the loop that writes results. A new check belongs before
// the working memory is touched, because a refused call must leave the outputs as they were. The
// whole body is a function try block, so an allocation failure at any point ends in the handler at
// the bottom.
template <Score S, bool FC> int regular_nms(const Form &form, const Operands &o) try {
    const auto ob = flat<float>(o.out_boxes, DType::Float32);
    const auto os = flat<std::uint8_t>(o.out_scores, score_type<S>());
    constexpr DType class_types = FC ? DType::Float32 : DType::Int32;
    // Int32 and Float32 are both four bytes wide, so a single int32 view serves the class and
    // count outputs of both instances. When FC is set the memory holds floats, and values have to
    // go in as float bits through memcpy; assigning an integer through this view would store the
    // wrong bits.
    const auto oc = flat<std::int32_t>(o.out_classes, class_types);
    const auto on = flat<std::int32_t>(o.out_count, class_types);
    const auto bx = flat<const float>(o.boxes, DType::Float32);
    // Packed scores are addressed as whole 32-bit words whatever S is. Taking a word apart is left
    // to word_box, candidate_of_key and gather_regular_candidates, so this function does
    // arithmetic on word positions only.
    const auto ps = flat<const std::int32_t>(o.packed_scores, DType::QInt32, DType::Int32);
    const auto cc = flat<const std::int32_t>(o.class_counts, DType::Int32);
    const auto dn = flat<const std::int32_t>(o.dense_scores, DType::Int32);
    const auto io = flat<const float>(o.iou_threshold, DType::Float32);
    if (!ob.ok || !os.ok || !oc.ok || !on.ok || !bx.ok || !ps.ok || !cc.ok || !dn.ok || !io.ok) return kUnsupported;
    // Decides several things further down: the type check of the working tensors, their size
    // check, what happens with no batches, where the pointers lead and when the counters are
    // cleared.
    const bool graph_memory = form.candidates != nullptr;
    Flat<std::uint32_t> wc, ws, wn;
    if (graph_memory) {
        // The working tensors are declared as Float32 but serve as raw storage of 32-bit words for
        // records, keys and counters. The declared type is checked for the element width; the
        // contents are not floats in general.
        wc = flat<std::uint32_t>(*form.candidates, DType::Float32);
        ws = flat<std::uint32_t>(*form.selected, DType::Float32);
        wn = flat<std::uint32_t>(*form.counters, DType::Float32);
        if (!wc.ok || !ws.ok || !wn.ok) return kUnsupported;
    }
    // Parameters read below through int_param, real_param or score_threshold. Each needs at least
    // one element, and the test comes before the first read. A parameter added to Operands should
    // be listed here too; dense_scores and iou_threshold are tested separately because they
    // already have a flat view.
    const Tensor *scalars[] = {
        &o.score_threshold, &o.detections_per_class, &o.keep_class_ids, &o.background_class, &o.include_background,
        &o.shared_boxes,    &o.threshold_decay,      &o.soft_nms_sigma, &o.class_start,      &o.count_row};
    if (dn.n == 0 || io.n == 0 || std::any_of(std::begin(scalars), std::end(scalars), [](const Tensor *t) {
            return t->total_storage_elements() == 0;
        })) {
        NN_LOG_ERROR("%s:1001::ERROR:a parameter tensor holds no element\n", kFile);
        return kRefused;
    }

    // Row stride of the score and class outputs and also the total cap on detections per batch. It
    // comes from the class output, while the number of box rows comes from the box output, so the
    // two can differ.
    const std::int64_t M = static_cast<std::int64_t>(dim(o.out_classes, 3));
    if (M < 0) {
        NN_LOG_ERROR("%s:%d::ERROR:Max detections must be >= 0\n", kFile, form.line_m);
        return kRefused;
    }
    const float iou = io[0];
    if (iou < 0.0f) {
        NN_LOG_ERROR("%s:%d::ERROR:IOU threshold must be >=0\n", kFile, form.line_iou);
        return kRefused;
    }
    const std::int32_t per_class_param = int_param(o.detections_per_class);
    const std::int32_t keep_ids = int_param(o.keep_class_ids);
    const std::int32_t bg = int_param(o.background_class);
    const float include_bg = real_param(o.include_background);
    const float shared = real_param(o.shared_boxes);
    const float decay = real_param(o.threshold_decay);
    const std::int32_t count_row = int_param(o.count_row);
    const bool dense = dn[0] != 0;
    const bool post = form.list != nullptr;
    // The post-processing form takes its list as it stands and compares no score with a threshold
    // here, so a default value fills the slot. The threshold tensor must still hold an element,
    // since the test above covers it in all forms.
    const auto threshold = post ? typename ScoreTraits<S>::compared{} : score_threshold<S>(o.score_threshold);
    if (o.in_features.size() != o.out_features.size()) {
        NN_LOG_ERROR("%s:%d::ERROR:Must have same number of in/out features\n", kFile, form.line_features);
        return kRefused;
    }
    const std::int32_t class_start = int_param(o.class_start);
    // Accepted are 1, 2, 3 and so on, or exactly -1, which is later replaced by the number of
    // output box rows. Zero and any other negative number, such as -2, are refused.
    if (!(per_class_param > 0 || per_class_param == -1)) {
        NN_LOG_ERROR("%s:%d::ERROR:RegularNMS: Expected at least 1 detection per class\n", kFile, form.line_per_class);
        return kRefused;
    }
    // With no batches the heap forms have nothing to write and are done. The graph-memory form
    // goes on, because it still has to clear its counters; the checks in between therefore guard
    // their per-batch arithmetic with B > 0 or use Bn.
    const std::int64_t B = static_cast<std::int64_t>(dim(o.boxes, 1));
    if (B <= 0 && !graph_memory) return 0;

    // Where the graph's data must reach, checked before anything is written.
    const std::int64_t rows = static_cast<std::int64_t>(dim(o.packed_scores, 2));
    const std::int64_t E = static_cast<std::int64_t>(dim(o.packed_scores, 3));
    const std::int64_t R = static_cast<std::int64_t>(dim(o.out_boxes, 2));
    // Floats per batch in the box input, four to a box. Dims of 300 by 4 give a block of 1200 and
    // 300 box rows; these may be 300 shared boxes or, with three classes, 100 boxes with a row for
    // each class.
    const std::int64_t box_block = static_cast<std::int64_t>(dim(o.boxes, 2) * dim(o.boxes, 3));
    const std::int64_t box_rows = box_block / 4;
    const std::int64_t out_block = static_cast<std::int64_t>(dim(o.out_boxes, 2) * dim(o.out_boxes, 3));
    // Rows for which a batch has both a box row and a score and class slot. With R = 10 and M = 8
    // it is 8: box rows 8 and 9 are still written, but writing a score for row 8 would land in
    // slot 0 of the next batch.
    const std::int64_t written = std::min(R, M);
    const std::int64_t count_stride = static_cast<std::int64_t>(dim(o.class_counts, 3));
    // A batch count below zero is raised to 0 for the products below, so that they do not turn
    // negative in the graph-memory form, which reaches this point without batches.
    const std::int64_t Bn = std::max<std::int64_t>(B, 0);
    // Two batches of 21 class rows with 100 entries need 2 * 21 * 100 = 4200 packed words. E has
    // to fit an int32 because it is narrowed to one for the gathering calls. A class_start equal
    // to rows is accepted and leaves no class to look at.
    if (class_start < 0 || class_start > rows || E > 0x7FFFFFFF || rows * E * Bn > static_cast<std::int64_t>(ps.n) ||
        box_block * Bn > static_cast<std::int64_t>(bx.n)) {
        NN_LOG_ERROR("%s:1002::ERROR:class_start %d outside the %lld class rows, or scores or boxes too small\n", kFile,
                     class_start, static_cast<long long>(rows));
        return kRefused;
    }
    // Classes actually handled. With 21 rows and class_start 1 it is 20, and from here on class
    // numbers count from class_start: class 0 is row 1 of the tensor. The counters, the list
    // checks and the per-class box rows all use this shifted numbering.
    const auto C = static_cast<std::int32_t>(rows - class_start);
    // The counts are needed only when they say how many entries of each class row are filled.
    // Dense rows are full by definition and the post form has a count of its own, so those two
    // skip the check.
    if (!dense && !post && B > 0) {
        // The highest count row that will be read. With count_row -1 each batch has its own row:
        // four batches, a stride of 21, class_start 1 and C = 20 need 3 * 21 + 21 = 84 words. With
        // count_row 0 all batches share the first row and 21 words are enough.
        const std::int64_t last_row = count_row == -1 ? B - 1 : count_row;
        if (count_row < -1 || class_start + C > count_stride ||
            last_row * count_stride + class_start + C > static_cast<std::int64_t>(cc.n)) {
            NN_LOG_ERROR("%s:1003::ERROR:count row %d outside the class counts\n", kFile, count_row);
            return kRefused;
        }
    }
    // Tests how far the last batch reaches instead of asking for full blocks everywhere. For B =
    // 2, R = 10 and four floats per row the boxes need 40 + 40 = 80 floats; with M = 8 the scores
    // and classes need 8 + 8 = 16 elements. The count output needs one element per batch.
    if (B > 0 && ((B - 1) * out_block + 4 * R > static_cast<std::int64_t>(ob.n) ||
                  (B - 1) * M + written > static_cast<std::int64_t>(os.n) ||
                  (B - 1) * M + written > static_cast<std::int64_t>(oc.n) || B > static_cast<std::int64_t>(on.n))) {
        NN_LOG_ERROR("%s:1004::ERROR:outputs too small for %lld batches of %lld detections\n", kFile,
                     static_cast<long long>(B), static_cast<long long>(R));
        return kRefused;
    }
    // With a zero flag each class has its own version of a box, stored side by side: box k for
    // class c is row k * C + c, so box 2 of class 1 among 3 classes is row 7. Otherwise the
    // classes share row k. The checks and the copying loop must keep the same formula.
    const bool per_class_boxes = shared == 0.0f;
    // Builds the gathering arguments of one batch, used by both the checking pass and the writing
    // loop so that they look at the same rows and counts. Fields are filled by position. Rows
    // start at class_start, the counts pointer is null for dense scores, and the last field, the
    // sigma, stays 0 until the writing loop sets it.
    const auto batch_args = [&](std::int64_t b) {
        const std::int64_t crow = count_row == -1 ? b : count_row;
        return GatherArgs<S>{ps.p + (b * rows + class_start) * E,
                             C,
                             static_cast<std::int32_t>(E),
                             dense,
                             dense ? nullptr : cc.p + crow * count_stride + class_start,
                             threshold,
                             bg,
                             include_bg,
                             0.0f};
    };
    // The post form's list rows, read in key form under the conditions the score select writes keys.
    const bool key_mode = post && S == Score::u8 && counting_path(dense, C, static_cast<std::int32_t>(E), include_bg);
    // Views of the list words and of the counts. They are filled in the post form only, so
    // list_length and list_candidate may be called only when post is true.
    Flat<const std::int32_t> lw, lc;
    std::int64_t list_row = 0;
    if (post) {
        lw = flat<const std::int32_t>(*form.list, DType::Int32);
        lc = flat<const std::int32_t>(*form.list_count, DType::Int32);
        if (!lw.ok || !lc.ok) return kUnsupported;
        // Int32 words in one list row, not candidates: a row of 400 words holds 400 keys or 100
        // four-word records.
        list_row = static_cast<std::int64_t>(dim(*form.list, 2) * dim(*form.list, 3));
    }
    // Number of candidates in list row q, with a negative count taken as 0. Both the checks and
    // the writing loop get the length from here, so a row cannot pass the check with one length
    // and be used with another.
    const auto list_length = [&](std::int64_t q) {
        return std::max<std::int32_t>(truncated_int(static_cast<float>(lc[static_cast<std::size_t>(q)])), 0);
    };
    // Produces candidate i of list row q for batch b. The two rows differ when count_row names one
    // list row for all batches: q then stays fixed while key lookups still read the scores of
    // batch b. Neither form tests an index here; the checking loop below has to run first.
    const auto list_candidate = [&](std::int64_t b, std::int64_t q, std::int64_t i) {
        const std::int32_t *row = lw.p + q * list_row;
        // In record form a candidate takes four words and is copied out byte for byte, which
        // avoids reading int32 storage through a pointer to another type. The step of 4 ties the
        // layout of DetectionCandidate to the list's writer.
        if (!key_mode) {
            DetectionCandidate r;
            std::memcpy(&r, row + 4 * i, sizeof r);
            return r;
        }
        const auto key = static_cast<std::uint32_t>(row[i]);
        // A key names only a place in the packed scores, so the rest of the candidate is looked up
        // in this batch's class rows. The class and position inside the key must already be known
        // to lie within those rows.
        DetectionCandidate r =
            candidate_of_key<S>(ps.p + (b * rows + class_start) * E, static_cast<std::int32_t>(E), key);
        r.position = r.box;
        return r;
    };
    if (post) {
        // Every candidate a batch visits names a class row, a list position and a box inside their tensors.
        for (std::int64_t b = 0; b < B; ++b) {
            // The batch itself, or the one row named by count_row. That row is tested against both
            // the counts and the list words, and a count_row below -1 is caught here as a negative
            // q.
            const std::int64_t q = count_row == -1 ? b : count_row;
            if (q < 0 || q >= static_cast<std::int64_t>(lc.n) || (q + 1) * list_row > static_cast<std::int64_t>(lw.n)) {
                NN_LOG_ERROR("%s:1003::ERROR:candidate row %lld outside the candidate list\n", kFile,
                             static_cast<long long>(q));
                return kRefused;
            }
            const std::int32_t n = list_length(q);
            // Compares words with words: n keys take n words and n records take 4 * n. For a row
            // of 400 words, 101 records are refused as 404 words. The product is formed in 64 bits
            // so that a huge count cannot wrap round and pass.
            if ((key_mode ? n : 4 * std::int64_t(n)) > list_row) {
                NN_LOG_ERROR("%s:1010::ERROR:%d candidates past the candidate list's row\n", kFile, n);
                return kRefused;
            }
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int32_t *row = lw.p + q * list_row;
                // A key holds the position in its lower 14 bits and the class in the 10 bits
                // above: 0xC005 gives class 0xC005 >> 14 = 3 and position 5. In a record the class
                // is the third word, and no position needs testing, so j is 0.
                const std::int64_t c = key_mode ? (static_cast<std::uint32_t>(row[i]) >> 14) & 0x3FFu : row[4 * i + 2];
                const std::int64_t j = key_mode ? static_cast<std::uint32_t>(row[i]) & 0x3FFFu : 0;
                // This test must come before list_candidate, which in key form reads the packed
                // scores at exactly this class and position. The box can be tested only
                // afterwards, because in key form it is not known until that read.
                bool inside = c >= 0 && c < C && j < E;
                if (inside) {
                    const DetectionCandidate r = list_candidate(b, q, i);
                    // The same row formula that the writing loop uses to fetch the box. The plain
                    // box number is tested as well, since a negative one could still give a row
                    // that looks small enough.
                    const std::int64_t out_row = per_class_boxes ? std::int64_t(r.box) * C + c : r.box;
                    inside = r.box >= 0 && r.box < box_rows && out_row < box_rows;
                }
                if (!inside) {
                    NN_LOG_ERROR("%s:1005::ERROR:candidate %d of batch %lld outside its class rows or boxes\n", kFile,
                                 i, static_cast<long long>(b));
                    return kRefused;
                }
            }
        }
    }
    // Every box a candidate can name, and its output row, inside its batch's boxes; the most room a batch needs.
    GatherRoom most;
    // Visits all batches before any is written, so a bad index in the last batch does not leave
    // the earlier ones half done. Because the buffers are reused from batch to batch, the largest
    // need is kept, not the sum. The post form was checked above and skips this pass.
    for (std::int64_t b = 0; b < B && !post; ++b) {
        const GatherArgs<S> g = batch_args(b);
        const GatherRoom room = gather_room(g);
        most.records = std::max(most.records, room.records);
        most.keys = std::max(most.keys, room.keys);
        // Walks the filled entries without looking at their scores. An index outside the boxes
        // therefore refuses the call even if its score is too low to be selected, and the check
        // holds whichever of these entries the gathering keeps.
        for (std::int32_t c = 0; c < C; ++c) {
            const std::int32_t n = dense ? static_cast<std::int32_t>(E) : clamped_count(g.counts[c], g.E);
            for (std::int32_t j = 0; j < n; ++j) {
                // In a dense row the position is the box number; in a filtered row the word names
                // it. With 100 dense entries, 3 classes and a box row per class, the largest row
                // is 99 * 3 + 2 = 299, so each batch needs 300 box rows.
                const std::int64_t k = dense ? j : word_box<S>(g.rows[static_cast<std::size_t>(c) * E + j]);
                const std::int64_t out_row = per_class_boxes ? k * C + c : k;
                if (k >= box_rows || out_row >= box_rows) {
                    NN_LOG_ERROR("%s:1005::ERROR:box %lld of class %d outside the %lld boxes of batch %lld\n", kFile,
                                 static_cast<long long>(k), c, static_cast<long long>(box_rows),
                                 static_cast<long long>(b));
                    return kRefused;
                }
            }
        }
    }
    if (graph_memory) {
        // The key path stages its keys from word dims[3] of the candidate buffer and sorts them to words 0 .. n-1.
        const std::uint64_t stage_at = dim(*form.candidates, 3);
        // A record is four words. The sorted keys start at word 0 and the staged ones at stage_at,
        // so stage_at must not be smaller than the number of keys or the two would overlap. With
        // 1000 keys and stage_at 1024, words 0 to 999 and 1024 to 2023 are used and the buffer
        // needs 2024 words. The selected list takes 4 * M words and the counters one per class.
        const bool fits = 4 * most.records <= wc.n &&
                          (most.keys == 0 || (stage_at >= most.keys && stage_at + most.keys <= wc.n)) &&
                          4 * static_cast<std::uint64_t>(M) <= ws.n && static_cast<std::uint64_t>(C) <= wn.n;
        if (!fits) {
            NN_LOG_ERROR("%s:1007::ERROR:working outputs too small for %zu candidates, %lld detections, %d classes\n",
                         kFile, std::max(most.records, most.keys), static_cast<long long>(M), C);
            return kRefused;
        }
        // Comes after the last refusal, so a refused call leaves the counters alone, and before
        // the test for batches, so a call without any still clears them. Only the C words in use
        // are set.
        std::fill_n(wn.p, C, 0u);
        if (B <= 0) return 0;
    }

    // The cap per class. For -1 it becomes the number of output box rows: with R = 200 a class may
    // contribute up to 200 detections, which leaves the total cap M in force.
    const std::int32_t L =
        per_class_param == -1 ? static_cast<std::int32_t>(std::min<std::int64_t>(R, 0x7FFFFFFF)) : per_class_param;
    // Amount taken off a class number when it is written. With keep_ids 0 and background 0 it is
    // 1, so class 3 is written as 2; with keep_ids nonzero, or a background of -1, class 3 stays
    // 3.
    const std::int32_t off = keep_ids == 0 ? bg + 1 : 0;
    // These own the heap forms' working memory and stay empty in the graph-memory form. They live
    // at function level because the plain pointers below refer to their storage; resizing one
    // inside the batch loop could leave its pointer dangling.
    std::vector<DetectionCandidate> heap_records, heap_selected;
    std::vector<std::uint32_t> heap_keys;
    std::vector<std::int32_t> heap_counters;
    DetectionCandidate *records, *selected;
    std::uint32_t *stage, *sorted;
    std::int32_t *counters;
    // Both branches end with the same six pointers, so the loop below need not know where the
    // memory lives. In the graph form records and sorted share word 0 of the candidate tensor,
    // which works because a batch is handed to the selection either as records or as keys.
    if (graph_memory) {
        records = reinterpret_cast<DetectionCandidate *>(wc.p);
        sorted = wc.p;
        stage = wc.p + dim(*form.candidates, 3);
        selected = reinterpret_cast<DetectionCandidate *>(ws.p);
        counters = reinterpret_cast<std::int32_t *>(wn.p);
    } else {
        // Sized once for the most demanding batch, before any output is written, so running out of
        // memory here changes no result. The post form skipped the sizing pass and reads its
        // candidates straight from the list.
        heap_records.resize(most.records);
        heap_keys.resize(2 * most.keys);
        heap_selected.resize(static_cast<std::size_t>(M));
        heap_counters.resize(static_cast<std::size_t>(C));
        records = heap_records.data();
        stage = heap_keys.data();
        // One vector serves as two halves. With room for 1000 keys, words 0 to 999 are the staging
        // half and 1000 to 1999 the sorted half, so the two do not overlap; the graph form has
        // them the other way round.
        sorted = stage + most.keys;
        selected = heap_selected.data();
        counters = heap_counters.data();
    }

    // From here on outputs change, and no return inside the loop reports a refusal. Each batch
    // goes from candidates to selection, then to boxes, classes and scores, then to the count and
    // last to the feature rows, which depend on the same selected list.
    for (std::int64_t b = 0; b < B; ++b) {
        GatherArgs<S> g = batch_args(b);
        Gathered got;
        if (!post) {
            // The checking pass worked with a sigma of 0; the real value is put in just for the
            // gathering. The parameter is read per batch but is the same for all of them.
            g.soft_nms_sigma = real_param(o.soft_nms_sigma);
            got = gather_regular_candidates(g, records, stage, sorted);
        } else {
            // Nothing is gathered, as the list is already in order. Only the length is set, and
            // got.keys is not consulted in this form because the selection below tests post first.
            got.n = list_length(count_row == -1 ? b : count_row);
        }
        const auto n_cands = static_cast<std::size_t>(std::max(got.n, 0));
        // In the heap forms a class starts each batch with its full allowance. The graph-memory
        // counters are left alone here, having been cleared before the loop.
        if (!graph_memory) std::fill_n(counters, C, 0);
        // Filled by position: this batch's boxes, the starting IoU threshold, its decay, the cap
        // per class, the cap per batch and the counters. The two caps are neighbouring int32
        // values, so swapping them would go unnoticed by the compiler. M is held to the int32
        // range before it is narrowed.
        const SelectArgs a{bx.p + b * box_block,
                           iou,
                           decay,
                           L,
                           static_cast<std::int32_t>(std::min<std::int64_t>(M, 0x7FFFFFFF)),
                           counters};
        int n_sel = 0;
        // Three sources feed the same selection. The list and the sorted keys are passed as a
        // function from index to candidate, so no array of full records has to be filled for them;
        // gathered records are passed as an array. The order of the tests matters, since sorted
        // means nothing in the post form.
        if (post)
            n_sel = M <= 0 ? 0
                           : select_regular_nms(
                                 n_cands,
                                 [&](std::size_t i) {
                                     return list_candidate(b, count_row == -1 ? b : count_row,
                                                           static_cast<std::int64_t>(i));
                                 },
                                 a, selected);
        else if (got.keys)
            n_sel = select_regular_nms(
                n_cands, [&](std::size_t i) { return candidate_of_key<S>(g.rows, g.E, sorted[i]); }, a, selected);
        else
            n_sel = select_regular_nms(records, n_cands, a, selected);
        const auto n = static_cast<std::int64_t>(n_sel);

        const float *src_boxes = bx.p + b * box_block;
        float *dst_boxes = ob.p + b * out_block;
        // Covers all R box rows, not just the selected ones, so that no box from an earlier run
        // remains: rows from n onwards become four zeros. If more than R were selected, the first
        // R in selection order are the ones copied.
        for (std::int64_t r = 0; r < R; ++r) {
            float *d = dst_boxes + 4 * r;
            if (r < n) {
                const DetectionCandidate &c = selected[r];
                // Must stay the same as the row computed in the checks, which is what keeps this
                // read inside the batch's boxes. With 3 classes, box 4 of class 1 is row 13 when
                // each class has its own boxes and row 4 when they are shared.
                const std::int64_t row = per_class_boxes ? std::int64_t(c.box) * C + c.cls : c.box;
                std::copy_n(src_boxes + 4 * row, 4, d);
            } else {
                std::fill_n(d, 4, 0.0f);
            }
            // Past this point a row needs a score and class slot as well. The slots are M apart
            // per batch, so without the skip a row r >= M would overwrite the start of the next
            // batch.
            if (r >= written) continue;
            const std::int64_t at = b * M + r;
            // The class is written with the offset removed, while selected keeps the internal
            // number for the feature copy below. Padding rows get 0, which is also a possible real
            // class, so a reader has to go by the count output to see where the detections end.
            const std::int32_t cls = r < n ? selected[r].cls - off : 0;
            // Goes through memcpy because oc is an int32 view over float memory. Class 2 is stored
            // as the bits of 2.0f, not as the integer 2.
            if constexpr (FC) {
                const float v = static_cast<float>(cls);
                std::memcpy(&oc.p[at], &v, 4);
            } else {
                oc.p[at] = cls;
            }
            // The score view is in bytes, so the element index is scaled by the score width. Row 5
            // of batch 1 with M = 8 is element 13, which is byte 13 for u8, 26 for the 16-bit
            // types and 52 for f32.
            std::uint8_t *sd = os.p + at * static_cast<std::int64_t>(sizeof_score<S>());
            // Scores are copied in their stored form, without conversion or requantization, so the
            // record must hold the output's representation in its first bytes. Padding is all zero
            // bytes: for quantized scores that is code 0, whatever real value the quantization
            // gives it.
            if (r < n)
                std::memcpy(sd, selected[r].score, sizeof_score<S>());
            else
                std::memset(sd, 0, sizeof_score<S>());
        }
        // The count uses the same element type as the classes and is written in the same way, with
        // one element per batch.
        if constexpr (FC) {
            const float v = static_cast<float>(n);
            std::memcpy(&on.p[b], &v, 4);
        } else {
            on.p[b] = static_cast<std::int32_t>(n);
        }
        // Lets one formula serve both box layouts. With a box row per class the value is used
        // undivided; with shared boxes the integer division by C drops the class again. For C = 3,
        // box 4, class 1 and off 0 the numerator is 13, giving feature row 13 or 13 / 3 = 4.
        const std::int32_t div = per_class_boxes ? 1 : C;
        // Hands over the number of rows to copy and a function from output row to input row. The
        // number is held to R, and since it also does not exceed n, the function reads only filled
        // entries of selected. The function adds off to the internal class number, whereas the
        // class output subtracts it.
        copy_selected_features(o.in_features, o.out_features, static_cast<long>(b),
                               static_cast<std::int32_t>(std::min(n, R)), [&](std::int32_t r) -> long {
                                   const DetectionCandidate &c = selected[r];
                                   return (static_cast<long>(c.box) * C + c.cls + off) / div;
                               });
    }
    return 0;
} catch (const std::bad_alloc &) {
    // Reached when a std::bad_alloc leaves the body, for instance from one of the resizes. The
    // views and vectors of the body no longer exist here, so the handler can do no more than log
    // and answer.
    NN_LOG_ERROR("%s:1006::ERROR:out of memory for the candidates\n", kFile);
    return kRefused;
}

// The null pointers choose heap memory and counters cleared for each batch; list and list_count
// keep their null defaults, so candidates are gathered here. Both entry points below that have
// neither a list nor working outputs share this one constant.
constexpr Form kHeapForm{773, 777, 796, 808, nullptr, nullptr, nullptr};

} // namespace

// The regular suppression over all batches; FC: classes and counts are float32.
template <Score S, bool FC>
int non_max_suppression_impl_reg(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                                 FeatureOuts out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                                 const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6,
                                 const Tensor &i7, const Tensor &i8, const Tensor &i9, const Tensor &i10,
                                 const Tensor &i11, const Tensor &i12, const Tensor &i13, const Tensor &i14,
                                 Features in_features) {
    // A thin adapter: the braces build Operands by position, so i0 to i14 have to stay in this
    // order. The result code of regular_nms is passed on unchanged.
    return regular_nms<S, FC>(kHeapForm, {out_boxes, out_scores, out_classes, out_count, out_features, i0, i1, i2,
                                          i3,        i4,         i5,          i6,        i7,           i8, i9, i10,
                                          i11,       i12,        i13,         i14,       in_features});
}

// The DetectionOut form: scores first, then boxes.
template <Score S, bool FC>
int detection_out_nms_impl_reg(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count,
                               FeatureOuts out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2,
                               const Tensor &i3, const Tensor &i4, const Tensor &i5, const Tensor &i6, const Tensor &i7,
                               const Tensor &i8, const Tensor &i9, const Tensor &i10, const Tensor &i11,
                               const Tensor &i12, const Tensor &i13, const Tensor &i14, Features in_features) {
    // The swap happens in the parameter list alone. Operands wants boxes before scores, so the
    // names are passed here in the same order as in the function above; copying the parameter
    // order into the braces would exchange the two outputs without a compile error.
    return regular_nms<S, FC>(kHeapForm, {out_boxes, out_scores, out_classes, out_count, out_features, i0, i1, i2,
                                          i3,        i4,         i5,          i6,        i7,           i8, i9, i10,
                                          i11,       i12,        i13,         i14,       in_features});
}

// The post-processing form: inputs 15 and 16 are the score select's candidate list and counts.
template <Score S, bool FC>
int nms_reg_post(Tensor &out_boxes, Tensor &out_scores, Tensor &out_classes, Tensor &out_count,
                 FeatureOuts out_features, const Tensor &i0, const Tensor &i1, const Tensor &i2, const Tensor &i3,
                 const Tensor &i4, const Tensor &i5, const Tensor &i6, const Tensor &i7, const Tensor &i8,
                 const Tensor &i9, const Tensor &i10, const Tensor &i11, const Tensor &i12, const Tensor &i13,
                 const Tensor &i14, const Tensor &list, const Tensor &list_count, Features in_features) {
    // The three null pointers leave the selected list and the counters on the heap, cleared for
    // each batch. Setting list is what turns on the post path, and list_count is dereferenced
    // along with it, so the two must be set together.
    Form form{925, 929, 947, 959, nullptr, nullptr, nullptr};
    form.list = &list;
    form.list_count = &list_count;
    return regular_nms<S, FC>(form, {out_boxes, out_scores, out_classes, out_count, out_features, i0,  i1,
                                     i2,        i3,         i4,          i5,        i6,           i7,  i8,
                                     i9,        i10,        i11,         i12,       i13,          i14, in_features});
}

// The DetectionOut form with its working memory in outputs 4 to 6 (output 7 is not accessed): the class
// counters are cleared once per call, so a class's count carries over from batch to batch (with B > 1
// this differs from DetectionOut.NMS.reg, which clears them per batch).
template <Score S, bool FC>
int d_nms_reg_noheap(Tensor &out_scores, Tensor &out_boxes, Tensor &out_classes, Tensor &out_count, Tensor &candidates,
                     Tensor &selected, Tensor &counters, Tensor & /*unused*/, FeatureOuts out_features,
                     const Tensor &i0, const Tensor &i1, const Tensor &i2, const Tensor &i3, const Tensor &i4,
                     const Tensor &i5, const Tensor &i6, const Tensor &i7, const Tensor &i8, const Tensor &i9,
                     const Tensor &i10, const Tensor &i11, const Tensor &i12, const Tensor &i13, const Tensor &i14,
                     Features in_features) {
    // Passing the three tensors is what switches regular_nms to graph memory. Their sizes are
    // fixed by the graph and cannot grow, so a call whose candidates do not fit is refused instead
    // of allocating. As in the other DetectionOut form, the braces put boxes back in front of
    // scores.
    const Form form{650, 654, 672, 684, &candidates, &selected, &counters};
    return regular_nms<S, FC>(form, {out_boxes, out_scores, out_classes, out_count, out_features, i0,  i1,
                                     i2,        i3,         i4,          i5,        i6,           i7,  i8,
                                     i9,        i10,        i11,         i12,       i13,          i14, in_features});
}

} // namespace kxn::detection

namespace {

using kxn::detection::Score;
using T = Tensor;
using Outs = kxn::Fixed<T, T, T, T>;
using Ins15 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T, T, T, T>;
// Binds an implementation to its operand shape: four fixed outputs, a list of feature outputs,
// fifteen fixed inputs and a list of feature inputs. The number of Ts in Ins15 has to match the
// parameters i0 to i14.
template <Score S, bool FC>
using RegOp = kxn::VariadicOpOver<&kxn::detection::non_max_suppression_impl_reg<S, FC>, Outs, kxn::ListOf<T>, Ins15,
                                  kxn::ListOf<T>>;
using Ins12 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T>;
// The fast implementations are templates over the score's storage type, not over Score, and take
// twelve fixed inputs. They come from outside regular_nms; this file only binds and registers
// them.
template <typename Code, bool FC>
using FastOp = kxn::VariadicOpOver<&kxn::detection::non_max_suppression_impl_fast<Code, FC>, Outs, kxn::ListOf<T>,
                                   Ins12, kxn::ListOf<T>>;
// Same shape as FastOp around another function. As all operands have the type T, the shape cannot
// show a mix-up between the two aliases; only the function pointer and the key text tell them
// apart.
template <typename Code, bool FC>
using FastOutOp = kxn::VariadicOpOver<&kxn::detection::detection_out_nms_impl_fast<Code, FC>, Outs, kxn::ListOf<T>,
                                      Ins12, kxn::ListOf<T>>;
using Ins14 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T, T, T>;
// Fourteen fixed inputs, two more than the plain fast forms. The feature list stays last, as in
// the other aliases.
template <typename Code, bool FC>
using FastPostOp =
    kxn::VariadicOpOver<&kxn::detection::nms_fast_post<Code, FC>, Outs, kxn::ListOf<T>, Ins14, kxn::ListOf<T>>;
// Shares the shape of FastPostOp and differs only in the function bound, so choosing the wrong one
// of the two in the table below still compiles.
template <typename Code, bool FC>
using FastPostOutOp =
    kxn::VariadicOpOver<&kxn::detection::d_nms_fast_post<Code, FC>, Outs, kxn::ListOf<T>, Ins14, kxn::ListOf<T>>;
// Eight fixed outputs: the four results, the three working tensors, and one that the function
// accepts without using. The unused one still has to be counted, or the feature outputs that
// follow it would be shifted by one.
template <Score S, bool FC>
using NoHeapOp = kxn::VariadicOpOver<&kxn::detection::d_nms_reg_noheap<S, FC>, kxn::Fixed<T, T, T, T, T, T, T, T>,
                                     kxn::ListOf<T>, Ins15, kxn::ListOf<T>>;
using Ins17 = kxn::Fixed<T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T, T>;
// Seventeen fixed inputs: the fifteen of the regular form, followed by the candidate list and its
// counts, which nms_reg_post puts into the Form and not into Operands.
template <Score S, bool FC>
using PostOp = kxn::VariadicOpOver<&kxn::detection::nms_reg_post<S, FC>, Outs, kxn::ListOf<T>, Ins17, kxn::ListOf<T>>;
// The shape of RegOp with the function that takes scores first. It belongs with keys whose first
// output is the score tensor.
template <Score S, bool FC>
using RegOutOp = kxn::VariadicOpOver<&kxn::detection::detection_out_nms_impl_reg<S, FC>, Outs, kxn::ListOf<T>, Ins15,
                                     kxn::ListOf<T>>;

// The operand tensor types of every key are fixed by the key; the implementations check the element types
// they address raw. Where memory letters were not recoverable from the record, each table follows its own
// visible rows: the MultiClassNms forms keep the class and count outputs in TCM when the packed scores
// are, the DetectionOut ".tcm" forms always.
using U8 = std::uint8_t;
using U16 = std::uint16_t;
// Each entry ties an implementation to its name and to one key of operand types, so an
// implementation appears once for each combination it serves. The template arguments must agree
// with the key: FC is false where the class and count outputs are listed as fi and true where they
// are ff, in either letter case, since regular_nms answers kUnsupported for an element type it
// does not expect. Adding or removing a row also means changing the group's number in the
// static_assert after the table, or the build stops.
constexpr kxn::OpImplDef kRegularNmsOps[] = {
    // The fast forms: MultiClassNms keeps its outputs in main memory whatever memory the scores live in,
    // DetectionOut puts classes and counts in TCM with TCM scores (each table's visible rows): 8
    // implementations, 26 registrations.
    kxn::op_entry<FastOp<U8, false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fB.fi*2.t*.ff.fB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fB.fi*2.t*.ff.FB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fB.ff*2.t*.ff.fB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fB.ff*2.t*.ff.FB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, false>>("v::MultiClassNms.fast.tcm",
                                     "MultiClassNms.fast.tcm@ff.fB.fi*2.t*.ff.FB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, false>>("v::MultiClassNms.fast.tcm",
                                     "MultiClassNms.fast.tcm@ff.fB.fi*2.t*.ff.fB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, true>>("v::MultiClassNms.fast.tcm", "MultiClassNms.fast.tcm@ff.fB.ff*2.t*.ff.FB.ff*2.t*9"),
    kxn::op_entry<FastOp<U8, true>>("v::MultiClassNms.fast.tcm", "MultiClassNms.fast.tcm@ff.fB.ff*2.t*.ff.fB.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fH.fi*2.t*.ff.fH.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, false>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fH.fi*2.t*.ff.FH.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fH.ff*2.t*.ff.fH.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, true>>("v::MultiClassNms.fast", "MultiClassNms.fast@ff.fH.ff*2.t*.ff.FH.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, false>>("v::MultiClassNms.fast.tcm",
                                      "MultiClassNms.fast.tcm@ff.fH.fi*2.t*.ff.FH.ff*2.t*9"),
    kxn::op_entry<FastOp<U16, true>>("v::MultiClassNms.fast.tcm",
                                     "MultiClassNms.fast.tcm@ff.fH.ff*2.t*.ff.FH.ff*2.t*9"),
    kxn::op_entry<FastOutOp<U8, false>>("v::DetectionOut.NMS.fast",
                                        "DetectionOut.NMS.fast@fB.ff.fi*2.t*.ff.fB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U8, false>>("v::DetectionOut.NMS.fast",
                                        "DetectionOut.NMS.fast@fB.ff.Fi*2.t*.ff.FB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U8, true>>("v::DetectionOut.NMS.fast",
                                       "DetectionOut.NMS.fast@fB.ff*3.t*.ff.fB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U8, true>>("v::DetectionOut.NMS.fast",
                                       "DetectionOut.NMS.fast@fB.ff.Ff*2.t*.ff.FB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U8, false>>("v::DetectionOut.NMS.fast.tcm",
                                        "DetectionOut.NMS.fast.tcm@fB.ff.Fi*2.t*.ff.FB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U8, true>>("v::DetectionOut.NMS.fast.tcm",
                                       "DetectionOut.NMS.fast.tcm@fB.ff.Ff*2.t*.ff.FB.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, false>>("v::DetectionOut.NMS.fast",
                                         "DetectionOut.NMS.fast@fH.ff.fi*2.t*.ff.fH.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, false>>("v::DetectionOut.NMS.fast",
                                         "DetectionOut.NMS.fast@fH.ff.Fi*2.t*.ff.FH.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, true>>("v::DetectionOut.NMS.fast",
                                        "DetectionOut.NMS.fast@fH.ff*3.t*.ff.fH.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, true>>("v::DetectionOut.NMS.fast",
                                        "DetectionOut.NMS.fast@fH.ff.Ff*2.t*.ff.FH.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, false>>("v::DetectionOut.NMS.fast.tcm",
                                         "DetectionOut.NMS.fast.tcm@fH.ff.Fi*2.t*.ff.FH.ff*2.fi.t*8"),
    kxn::op_entry<FastOutOp<U16, true>>("v::DetectionOut.NMS.fast.tcm",
                                        "DetectionOut.NMS.fast.tcm@fH.ff.Ff*2.t*.ff.FH.ff*2.fi.t*8"),
    // The fast post-processing forms: 8 implementations, 28 registrations.
    kxn::op_entry<FastPostOp<U8, false>>("v::nms.fast.post", "nms.fast.post@ff.fB.fi*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, false>>("v::nms.fast.post", "nms.fast.post@ff.fB.fi*2.t*.ff.FB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, true>>("v::nms.fast.post", "nms.fast.post@ff.fB.ff*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, true>>("v::nms.fast.post", "nms.fast.post@ff.fB.ff*2.t*.ff.FB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, false>>("v::nms.fast.post.tcm",
                                         "nms.fast.post.tcm@ff.fB.fi*2.t*.ff.FB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, false>>("v::nms.fast.post.tcm",
                                         "nms.fast.post.tcm@ff.fB.fi*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, true>>("v::nms.fast.post.tcm",
                                        "nms.fast.post.tcm@ff.fB.ff*2.t*.ff.FB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U8, true>>("v::nms.fast.post.tcm",
                                        "nms.fast.post.tcm@ff.fB.ff*2.t*.ff.fB.ff.t*7.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOp<U16, false>>("v::nms.fast.post", "nms.fast.post@ff.fH.fi*2.t*.ff.fH.ff.t*7.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOp<U16, true>>("v::nms.fast.post", "nms.fast.post@ff.fH.ff*2.t*.ff.fH.ff.t*7.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOp<U16, false>>("v::nms.fast.post.tcm",
                                          "nms.fast.post.tcm@ff.fH.fi*2.t*.ff.FH.ff.t*7.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOp<U16, false>>("v::nms.fast.post.tcm",
                                          "nms.fast.post.tcm@ff.fH.fi*2.t*.ff.fH.ff.t*7.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOp<U16, false>>("v::nms.fast.post.tcm",
                                          "nms.fast.post.tcm@ff.fH.fi*2.t*.ff.FH.ff.t*7.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOp<U16, true>>("v::nms.fast.post.tcm",
                                         "nms.fast.post.tcm@ff.fH.ff*2.t*.ff.FH.ff.t*7.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOp<U16, true>>("v::nms.fast.post.tcm",
                                         "nms.fast.post.tcm@ff.fH.ff*2.t*.ff.fH.ff.t*7.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOp<U16, true>>("v::nms.fast.post.tcm",
                                         "nms.fast.post.tcm@ff.fH.ff*2.t*.ff.FH.ff.t*7.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOutOp<U8, false>>("v::d.nms.fast.post",
                                            "d.nms.fast.post@fB.ff.fi*2.t*.ff.fB.ff.fi.t*6.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOutOp<U8, false>>("v::d.nms.fast.post",
                                            "d.nms.fast.post@fB.ff.Fi*2.t*.ff.FB.ff.fi.t*6.Fi*2.fB.Fi.t"),
    kxn::op_entry<FastPostOutOp<U8, true>>("v::d.nms.fast.post",
                                           "d.nms.fast.post@fB.ff*3.t*.ff.fB.ff.fi.t*6.fi*2.fB.fi.t"),
    kxn::op_entry<FastPostOutOp<U8, true>>("v::d.nms.fast.post",
                                           "d.nms.fast.post@fB.ff.Ff*2.t*.ff.FB.ff.fi.t*6.Fi*2.fB.Fi.t"),
    kxn::op_entry<FastPostOutOp<U8, false>>("v::d.nms.fast.post.tcm",
                                            "d.nms.fast.post.tcm@fB.ff.Fi*2.t*.ff.FB.ff.fi.t*6.Fi*2.fB.Fi.t"),
    kxn::op_entry<FastPostOutOp<U8, true>>("v::d.nms.fast.post.tcm",
                                           "d.nms.fast.post.tcm@fB.ff.Ff*2.t*.ff.FB.ff.fi.t*6.Fi*2.fB.Fi.t"),
    kxn::op_entry<FastPostOutOp<U16, false>>("v::d.nms.fast.post",
                                             "d.nms.fast.post@fH.ff.fi*2.t*.ff.fH.ff.fi.t*6.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOutOp<U16, false>>("v::d.nms.fast.post",
                                             "d.nms.fast.post@fH.ff.Fi*2.t*.ff.FH.ff.fi.t*6.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOutOp<U16, true>>("v::d.nms.fast.post",
                                            "d.nms.fast.post@fH.ff*3.t*.ff.fH.ff.fi.t*6.fi*2.fH.fi.t"),
    kxn::op_entry<FastPostOutOp<U16, true>>("v::d.nms.fast.post",
                                            "d.nms.fast.post@fH.ff.Ff*2.t*.ff.FH.ff.fi.t*6.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOutOp<U16, false>>("v::d.nms.fast.post.tcm",
                                             "d.nms.fast.post.tcm@fH.ff.Fi*2.t*.ff.FH.ff.fi.t*6.Fi*2.fH.Fi.t"),
    kxn::op_entry<FastPostOutOp<U16, true>>("v::d.nms.fast.post.tcm",
                                            "d.nms.fast.post.tcm@fH.ff.Ff*2.t*.ff.FH.ff.fi.t*6.Fi*2.fH.Fi.t"),
    // MultiClassNms: 6 implementations, 17 registrations.
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, false>>("v::MultiClassNms.reg.tcm",
                                           "MultiClassNms.reg.tcm@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg",
                                          "MultiClassNms.reg@ff.fB.ff*2.t*.ff.fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg",
                                          "MultiClassNms.reg@ff.fB.Ff*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u8, true>>("v::MultiClassNms.reg.tcm",
                                          "MultiClassNms.reg.tcm@ff.fB.Ff*2.t*.ff.Fs.fi*2.ff.fB.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fH.fi*2.t*.ff.fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fH.Fi*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, false>>("v::MultiClassNms.reg.tcm",
                                            "MultiClassNms.reg.tcm@ff.fH.Fi*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fH.ff*2.t*.ff.fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg",
                                           "MultiClassNms.reg@ff.fH.Ff*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::u16, true>>("v::MultiClassNms.reg.tcm",
                                           "MultiClassNms.reg.tcm@ff.fH.Ff*2.t*.ff.Fs.fi*2.ff.fH.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f32, false>>("v::MultiClassNms.reg.tcm",
                                            "MultiClassNms.reg.tcm@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fe.fi*2.t*.ff.fi*3.ff.fe.t*10"),
    kxn::op_entry<RegOp<Score::f16, false>>("v::MultiClassNms.reg",
                                            "MultiClassNms.reg@ff.fe.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*10"),
    // DetectionOut: 8 implementations, 23 registrations.
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fB.ff.fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fB.ff.Fi*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fB.ff.Fi*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, false>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fB.ff.Fi*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg",
                                             "DetectionOut.NMS.reg@fB.ff*3.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg",
                                             "DetectionOut.NMS.reg@fB.ff.Ff*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg.tcm",
                                             "DetectionOut.NMS.reg.tcm@fB.ff.Ff*2.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u8, true>>("v::DetectionOut.NMS.reg.tcm",
                                             "DetectionOut.NMS.reg.tcm@fB.ff.Ff*2.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fH.ff.fi*2.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@fH.ff.Fi*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fH.ff*3.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg.tcm",
                                              "DetectionOut.NMS.reg.tcm@fH.ff.Ff*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    // The two rows whose tensor types are the TCM ones.
    kxn::op_entry<RegOutOp<Score::u16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fH.ff.Fi*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::u16, true>>("v::DetectionOut.NMS.reg",
                                              "DetectionOut.NMS.reg@fH.ff.Ff*2.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@ff*2.fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@ff*2.Fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f32, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.fi*2.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg",
                                               "DetectionOut.NMS.reg@fe.ff.fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<RegOutOp<Score::f16, false>>("v::DetectionOut.NMS.reg.tcm",
                                               "DetectionOut.NMS.reg.tcm@fe.ff.Fi*2.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    // d.nms.reg.noheap: 8 implementations, 23 registrations.
    kxn::op_entry<NoHeapOp<Score::u8, false>>("v::d.nms.reg.noheap",
                                              "d.nms.reg.noheap@fB.ff.fi*2.ff*4.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, false>>("v::d.nms.reg.noheap",
                                              "d.nms.reg.noheap@fB.ff.Fi*2.ff*4.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, false>>("v::d.nms.reg.noheap.tcm",
                                              "d.nms.reg.noheap.tcm@fB.ff.Fi*2.ff*4.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, false>>("v::d.nms.reg.noheap.tcm",
                                              "d.nms.reg.noheap.tcm@fB.ff.Fi*2.ff*4.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, true>>("v::d.nms.reg.noheap",
                                             "d.nms.reg.noheap@fB.ff*7.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, true>>("v::d.nms.reg.noheap",
                                             "d.nms.reg.noheap@fB.ff.Ff*2.ff*4.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, true>>("v::d.nms.reg.noheap.tcm",
                                             "d.nms.reg.noheap.tcm@fB.ff.Ff*2.ff*4.t*.ff.fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u8, true>>("v::d.nms.reg.noheap.tcm",
                                             "d.nms.reg.noheap.tcm@fB.ff.Ff*2.ff*4.t*.ff.Fs.fi*2.ff.fB.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u16, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@fH.ff.fi*2.ff*4.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u16, false>>("v::d.nms.reg.noheap.tcm",
                                               "d.nms.reg.noheap.tcm@fH.ff.Fi*2.ff*4.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u16, true>>("v::d.nms.reg.noheap",
                                              "d.nms.reg.noheap@fH.ff*7.t*.ff.fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u16, true>>("v::d.nms.reg.noheap.tcm",
                                              "d.nms.reg.noheap.tcm@fH.ff.Ff*2.ff*4.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    // The two rows whose tensor types are the TCM ones.
    kxn::op_entry<NoHeapOp<Score::u16, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@fH.ff.Fi*2.ff*4.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::u16, true>>("v::d.nms.reg.noheap",
                                              "d.nms.reg.noheap@fH.ff.Ff*2.ff*4.t*.ff.Fs.fi*2.ff.fH.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f32, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@ff*2.fi*2.ff*4.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f32, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@ff*2.Fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f32, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@ff*2.fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f32, false>>("v::d.nms.reg.noheap.tcm",
                                               "d.nms.reg.noheap.tcm@ff*2.Fi*2.ff*4.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f32, false>>("v::d.nms.reg.noheap.tcm",
                                               "d.nms.reg.noheap.tcm@ff*2.Fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f16, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@fe.ff.fi*2.ff*4.t*.ff.fi*3.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f16, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@fe.ff.Fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f16, false>>("v::d.nms.reg.noheap",
                                               "d.nms.reg.noheap@fe.ff.fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    kxn::op_entry<NoHeapOp<Score::f16, false>>("v::d.nms.reg.noheap.tcm",
                                               "d.nms.reg.noheap.tcm@fe.ff.Fi*2.ff*4.t*.ff.Fi.fi*2.ff.fe.fi.t*9"),
    // nms.reg.post: 6 implementations, 12 registrations.
    kxn::op_entry<PostOp<Score::u8, false>>("v::nms.reg.post",
                                            "nms.reg.post@ff.fB.fi*2.t*.ff.fs.fi*2.ff.fB.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u8, false>>("v::nms.reg.post",
                                            "nms.reg.post@ff.fB.Fi*2.t*.ff.Fs.fi*2.ff.fB.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u8, true>>("v::nms.reg.post", "nms.reg.post@ff.fB.ff*2.t*.ff.fs.fi*2.ff.fB.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u8, true>>("v::nms.reg.post", "nms.reg.post@ff.fB.Ff*2.t*.ff.Fs.fi*2.ff.fB.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u16, false>>("v::nms.reg.post",
                                             "nms.reg.post@ff.fH.fi*2.t*.ff.fs.fi*2.ff.fH.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u16, false>>("v::nms.reg.post",
                                             "nms.reg.post@ff.fH.Fi*2.t*.ff.Fs.fi*2.ff.fH.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u16, true>>("v::nms.reg.post",
                                            "nms.reg.post@ff.fH.ff*2.t*.ff.fs.fi*2.ff.fH.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::u16, true>>("v::nms.reg.post",
                                            "nms.reg.post@ff.fH.Ff*2.t*.ff.Fs.fi*2.ff.fH.t*9.fi*2.t"),
    // The float instance reads float32 record scores: the records of the half score select pair with it.
    kxn::op_entry<PostOp<Score::f32, false>>("v::nms.reg.post", "nms.reg.post@ff*2.fi*2.t*.ff.fi*3.ff.fe.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::f32, false>>("v::nms.reg.post",
                                             "nms.reg.post@ff*2.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*9.fi*2.t"),
    // The half instance reads half-bit record scores (records written with half bits, not the score select's).
    kxn::op_entry<PostOp<Score::f16, false>>("v::nms.reg.post", "nms.reg.post@ff.fe.fi*2.t*.ff.fi*3.ff.fe.t*9.fi*2.t"),
    kxn::op_entry<PostOp<Score::f16, false>>("v::nms.reg.post.tcm",
                                             "nms.reg.post.tcm@ff.fe.Fi*2.t*.ff.Fi.fi*2.ff.fe.t*9.fi*2.t"),
};
// Records 0 to 53 are the fast forms (8 implementations for 26 registrations whole, 8 for 28 post-processing),
// 54 to 128 the regular ones: fourteen implementations serve the 40 registrations of the heap
// forms, eight the 23 of the graph-memory form and six the 12 of the post-processing form.
static_assert(std::size(kRegularNmsOps) == 26 + 28 + 17 + 23 + 23 + 12 && std::size(kRegularNmsOps) == 129);

} // namespace

// The table sits in an unnamed namespace and cannot be reached from another source file by name,
// so this line is what hands its entries on. Without it the implementations would still compile,
// but nothing here would pass them to the registration.
KXN_OP_FILE("detection/non_max_supression", kRegularNmsOps)
