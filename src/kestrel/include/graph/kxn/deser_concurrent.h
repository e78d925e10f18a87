#ifndef KXN_DESER_CONCURRENT_H
#define KXN_DESER_CONCURRENT_H

// Restoring a segmented graph: T workers restore segments side by side, then each segment's references to
// objects of earlier segments are fixed up and its operators compiled, in segment order.

#include <cstdint>

class Graph;

namespace kxn {
class Deserializer;

// Jobs of a segment worker.
enum SegmentJobKind : std::uint32_t { kJobExit = 1, kJobRestore = 2, kJobFixup = 3, kJobCompile = 4 };

// The worker count for option value v, u vector units and n segments.
unsigned segment_worker_count(long long v, unsigned units, unsigned n);

// Sizes the graph's run lists from the closing descriptor; false (logged) when the table's totals cannot
// belong to the rest of the stream.
bool size_runlists_from_segments(Graph &g, const Deserializer &d);

} // namespace kxn

// Restores every segment; start_offset is the byte offset of the segment area from the start of d's buffer.
// 0; 100 without a segment table, without an arena block for the segments or with descriptors that do not
// fit together; otherwise the code of the first failed job.
int do_multiseg_deser(kxn::Deserializer &d, unsigned start_offset);
int segmentjob_apply_fixups(kxn::Deserializer &d, unsigned segment, unsigned worker);
int segmentjob_compile(kxn::Deserializer &d, unsigned segment, unsigned worker);
void finish_chunk_preloads(kxn::Deserializer &d);

#endif
