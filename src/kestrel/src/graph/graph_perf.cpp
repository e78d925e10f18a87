// The measurement queries of a graph: the operator trace of the last execution and the map from its exec
// entries back to the operators, operator information, the performance events measured over each run, the
// active event, the compression-engine statistics and the PMU sampler.

#include <algorithm>
#include <optional>
#include <string>
#include <typeinfo>

#include "host/cpu.h"
#include "host/ostra.h"
#include "kxn/graph.h"
#include "kxn/graph_exec.h"
#include "kxn/graph_perf.h"
#include "kxn/log.h"
#include "kxn/op.h"
#include "kxn/os_services.h"
#include "kxn/slice_dispatch.h"
#include "kxn/status.h"
#include "nyra/kestrel_nn_perf.h"

namespace {

// Serves profiling from what runs leave behind in run_lists and perf. Trace queries copy the
// buffered events and turn each event's exec entry address back into an operator through
// perf.optrace_decoder and op_extra_info, two maps filled from the run list sets when first
// needed. Event measurement is a sequence: set_perfinfo records the events and programs the
// counters, update_start_perfinfo stores start readings, update_stop_perfinfo turns them into
// differences, and get_perfinfo hands them out in the order they were set. The sampler is rebuilt
// at the end of set_perfinfo because it takes its counter numbers from the events recorded there.
constexpr const char *kFile = "graph";
constexpr const char *kOsFile = "os_api";

using GraphData::kNumLists;
using GraphData::kVectorList;

constexpr std::uintptr_t kMarkerExecAddr = 2;
constexpr std::uint32_t kMarkerAttrWord = 2;
// Operator id given to a trace slot whose entry is 0.
constexpr std::uint64_t kUnwrittenOpId = 1;

// Decides which operators take a slot in a compiled exec list. The trace decoder and the operator
// information pair operators with entries by counting with this test, so it has to agree with the
// way the lists are built; one operator judged differently would shift every later pairing in its
// list.
bool produces_entry(const Op *op) {
    return op != nullptr && (op->get_op_flags() & kxn::kOpFlagNoExecEntry) == 0 && !op->is_const();
}

// The line argument only picks the log text, 779 for optrace_size and 807 for optrace_get. A
// failed option lookup counts as off, and so does any value other than exactly "1".
bool optrace_on(const Graph &g, int line) {
    std::string value;
    if (g.get_option_item("enable_lumocore_optrace", value) != 0) {
        if (line == 779)
            NN_LOG_ERROR("%s:779::ERROR:get_option_item 'enable_lumocore_optrace' failed\n", kFile);
        else
            NN_LOG_ERROR("%s:807::ERROR:get_option_item 'enable_lumocore_optrace' failed\n", kFile);
        return false;
    }
    return value == "1";
}

// Unpacks the attributes stored beside an operator in a run list. The id is joined from two
// halves, widened before the shift so that the high half survives: id_hi 2 and id_lo 5 give
// 0x200000005.
kxn::OpExtraInfo extra_info_from(const GraphData::RunListAttr &a) {
    kxn::OpExtraInfo info;
    info.op_id = std::uint64_t{a.id_hi} << 32 | a.id_lo;
    info.checkpoints = {a.wait, a.signal};
    info.registry_word = a.registry_word;
    // Drops the low ten bits, so 0x17FF becomes 0x1400.
    info.attr_masked_field = static_cast<std::uint16_t>(a.masked_field & ~0x3FFu);
    info.attr_copied_field = a.copied_field;
    return info;
}

// The function an entry runs, seen through the debug hook that may wrap it.
kxn::Executable::ExecuteFn entry_function(const kxn::Executable::ExecType &e) {
    // The hook's data is a record holding the function it stands in for. Without this step a
    // hooked slice entry would not compare equal to slice_trampoline and would be credited to the
    // dispatcher instead of the wrapped operator.
    if (e.func == kxn::debug_op_hook_function() && e.data != nullptr)
        return static_cast<const GraphData::DebugHookRecord *>(e.data)->func;
    return e.func;
}

// The exec entries of a compiled list, sentinels excluded.
struct ListEntries {
    const kxn::Executable::ExecType *entries;
    std::uint32_t count;
};
ListEntries list_entries(const kxn::RunLists &rl, unsigned l) {
    const kxn::ExecList &x = rl.lists[l];
    if (x.entries != nullptr) return {x.entries, x.count};
    return {nullptr, 0};
}

// Separates codes that need a programmed hardware counter from those with a source of their own.
// Only a true result makes set_perfinfo use up a counter, so a new code with its own source has to
// be listed here as well as handled in get_perfinfo_event.
bool is_pmu_event(std::uint32_t code) {
    switch (code) {
    case kxn::kEventCycles:
    case kxn::kEventGraphValue:
    case kxn::kEventPackets:
    case kxn::kEventPacketsMode2:
    case kxn::kEventPacketsMode3:
    case kxn::kEventWaitCycles:
    case kxn::kEventDeserCycles:
    case kxn::kEventCompressionEnable:
    case kxn::kEventCompressionStat2:
    case kxn::kEventCompressionStat1:
        return false;
    default:
        return true;
    }
}

bool is_packet_event(std::uint32_t code) {
    return code == kxn::kEventPackets || code == kxn::kEventPacketsMode2 || code == kxn::kEventPacketsMode3;
}

// The PMU configuration a measurement starts from; none when the graph leaves the PMU alone.
std::optional<PmuRegs> pmu_config(const Graph &g, bool use_64bit) {
    // With no configuration the callers neither program nor check counters, but events are still
    // recorded and keep their counter numbers.
    if (g.options.skip_pmus != 0) return std::nullopt;
    return PmuRegs(use_64bit, true);
}

} // namespace

namespace kxn {

// Replaces only the bits under OSTRA_USR_PKTCNT_MASK and keeps the rest of the register. There is
// one mode at a time, so the last packet event set decides what ostra_get_pktcount counts; a code
// that is no packet event writes mode 0.
void set_packet_count_mode(std::uint32_t code) {
    std::uint32_t mode = 0;
    if (code == kEventPackets) mode = 0x400;
    if (code == kEventPacketsMode2) mode = 0x800;
    if (code == kEventPacketsMode3) mode = 0x1000;
    ostra_usr_set((ostra_usr_get() & ~OSTRA_USR_PKTCNT_MASK) | mode);
}

// Takes a logical counter number, not a register number. In 64-bit mode a counter is a pair of
// registers with the high half second: counter 2 is register 7 above register 6. A negative or too
// large number reads as 0.
std::uint64_t read_pmu_counter(bool use_64bit, std::int32_t counter) {
    if (counter < 0) return 0;
    const auto c = static_cast<unsigned>(counter);
    if (use_64bit) {
        static constexpr int kPairs[kMaxPmuCounters64][2] = {{0, 1}, {2, 3}, {6, 7}, {8, 9}};
        if (c >= kMaxPmuCounters64) return 0;
        return std::uint64_t{ostra_pmu_get(kPairs[c][1])} << 32 | ostra_pmu_get(kPairs[c][0]);
    }
    // Registers 4 and 5 are left out, so logical counter 4 is register 6.
    static constexpr int kRegs[kMaxPmuCounters32] = {0, 1, 2, 3, 6, 7, 8, 9};
    if (c >= kMaxPmuCounters32) return 0;
    return ostra_pmu_get(kRegs[c]);
}

} // namespace kxn

// --- operator trace ---

std::uint32_t Graph::optrace_size() const {
    const kxn::RunLists &rl = run_lists;
    std::uint64_t n = 0;
    // While the main list's position is 0, the size comes from the full trace buffers plus the
    // setup and end events.
    if (rl.lists[GraphData::kMainList].next == 0) {
        for (const kxn::OpTraceBuffer &b : rl.trace_buffers)
            n += b.size();
        return static_cast<std::uint32_t>(n + 2);
    }
    const bool on = optrace_on(*this, 779);
    for (const kxn::ExecList &l : rl.lists)
        n += l.next;
    // Two records are the setup and end events, and tracing adds room for two marker slots:
    // positions 5 and 3 with tracing on give 12. optrace_get may write fewer, so its return value
    // tells how many records are valid.
    return static_cast<std::uint32_t>(n + (on ? 4 : 2));
}

// Writes the setup event, the sections in list order and the end event, and returns the number of
// records written. Fewer than two records are refused because the first and last are written
// unconditionally.
std::uint32_t Graph::optrace_get(traceevent *out, unsigned n) {
    if (std::min<std::uint64_t>(optrace_size(), n) < 2) {
        NN_LOG_ERROR("%s:795::ERROR:Optrace buffer size is too small.\n", kFile);
        return 0;
    }
    const kxn::RunLists &rl = run_lists;
    std::uint32_t w = 0;
    copy_trace_info_item(out[w++], rl.setup_event);
    // The sections stop where the caller's array does; its last record is kept for the end event.
    const std::uint32_t room = n - 1;
    // The requested count is cut to the buffer's size and then to the room left. With n = 4 the
    // room is 3, so at most two section records follow the setup event and the end event takes the
    // fourth place.
    const auto copy_section = [&](unsigned list, std::uint64_t k) {
        const kxn::OpTraceBuffer &b = rl.trace_buffers[list];
        k = std::min<std::uint64_t>(k, b.size());
        for (std::uint64_t i = 0; i < k && w < room; ++i)
            copy_trace_info_item(out[w++], b.first[i]);
    };
    const bool on = optrace_on(*this, 807);
    const std::uint32_t main_next = rl.lists[GraphData::kMainList].next;
    // The marker slots behind the main list's records are kept once a subgraph has run.
    copy_section(GraphData::kMainList, std::uint64_t{main_next} + (on && rl.subgraph_fresh == 0 ? 2 : 0));
    for (unsigned l = 1; l < kNumLists; ++l)
        copy_section(l, rl.lists[l].next);
    copy_trace_info_item(out[w++], rl.end_event);
    return w;
}

// Handles three kinds of event: an entry of 0 gets a fixed id and no address, a tag of 0 is a
// marker, and the rest are resolved through the operator maps, which the first such lookup may
// have to build.
void Graph::copy_trace_info_item(traceevent &out, const kxn::Event &e) {
    out.start_cycles = e.start_cycles;
    out.end_cycles = e.end_cycles;
    out.start_pkts = e.start_packets;
    out.end_pkts = e.end_packets;
    out.thread_tag = e.tag;
    if (e.entry == 0) {
        out.exec_addr = 0;
        out.attr_word = 0;
        out.op_id = kUnwrittenOpId;
    } else if (e.tag == 0) {
        out.exec_addr = kMarkerExecAddr;
        out.attr_word = kMarkerAttrWord;
        // A marker carries its operator id in start_packets. The value moves to op_id, and the
        // packet field, already filled above, is cleared so that it is not read as a packet count.
        out.op_id = e.start_packets;
        out.start_pkts = 0;
    } else {
        const kxn::OpIdAndAddr a = get_op_id_and_addr(reinterpret_cast<const void *>(e.entry));
        out.exec_addr = a.exec_addr;
        out.attr_word = a.attr_word;
        out.op_id = a.op_id;
    }
}

// --- operators by exec entry ---

Op *Graph::locate_op(const void *addr) {
    // The extra info has to be filled first, because building the decoder copies a dispatcher's
    // info onto the operator it wraps. Each map is built only when found empty; while it holds
    // entries it is taken to match the current run lists.
    if (op_extra_info.empty()) update_extra_info_map();
    if (perf.optrace_decoder.empty()) {
        for (unsigned l = 0; l < kNumLists; ++l) {
            const ListEntries e = list_entries(run_lists, l);
            update_optrace_decoder(e.entries, e.count, run_lists.sets[l].ops);
        }
    }
    const auto it = perf.optrace_decoder.find(reinterpret_cast<std::uintptr_t>(addr));
    if (it != perf.optrace_decoder.end()) return it->second;
    // The address may also be an operator itself. Here it only serves as a lookup key, and it is
    // returned only once op_extra_info has shown that it belongs to a registered operator.
    const Op *op = static_cast<const Op *>(addr);
    if (op_extra_info.find(op) != op_extra_info.end()) return const_cast<Op *>(op);
    return nullptr;
}

// An address that leads to no operator, or to one without extra info, gives a default result
// instead of an error, so one unknown address does not stop the copying of a trace.
kxn::OpIdAndAddr Graph::get_op_id_and_addr(const void *addr) {
    const Op *op = locate_op(addr);
    if (op == nullptr) return {};
    const auto it = op_extra_info.find(op);
    if (it == op_extra_info.end()) return {};
    return {it->second.op_id, reinterpret_cast<std::uintptr_t>(kxn::Executable::execute_address(op)),
            it->second.registry_word};
}

// Unlike get_op_id_and_addr, this treats a missing operator as an error and throws, since the
// returned reference must refer to an existing entry.
const kxn::OpExtraInfo &Graph::get_extra_info_checked(const Op *op) const {
    const auto it = op_extra_info.find(op);
    if (it == op_extra_info.end()) throw std::out_of_range("minimap::at");
    return it->second;
}

void Graph::update_extra_info_map() {
    for (unsigned l = 0; l < kNumLists; ++l) {
        const GraphData::RunListSet &set = run_lists.sets[l];
        // Operators and attributes are matched by index. Stopping at the shorter vector avoids
        // reading past its end, and a null operator is skipped without shifting the others.
        const std::size_t n = std::min(set.ops.size(), set.attrs.size());
        for (std::size_t i = 0; i < n; ++i)
            if (set.ops[i] != nullptr) set_extra_info(set.ops[i], extra_info_from(set.attrs[i]));
    }
}

// Walks operators and entries side by side, with j advancing only for operators that produce an
// entry: for A, a constant and B, entries 0 and 1 map to A and B. An entry run by the slice
// trampoline is mapped to the wrapped operator, which also receives the dispatcher's extra info so
// that its id can be found.
void Graph::update_optrace_decoder(const kxn::Executable::ExecType *entries, std::uint32_t count,
                                   const std::vector<Op *> &ops) {
    std::uint32_t j = 0;
    for (Op *op : ops) {
        if (!produces_entry(op)) continue;
        if (entries == nullptr || j >= count) return; // more operators than entries: nothing more to map
        const kxn::Executable::ExecType &e = entries[j];
        Op *target = op;
        if (entry_function(e) == &kxn::SliceDispatchOp::slice_trampoline) {
            if (const auto *sd = dynamic_cast<const kxn::SliceDispatchOp *>(op); sd != nullptr && sd->wrapped) {
                target = sd->wrapped;
                const auto info = op_extra_info.find(op);
                // Passes a copy rather than a reference into op_extra_info, so the argument stays
                // valid even if that map changes during the call.
                if (info != op_extra_info.end()) set_extra_info(target, kxn::OpExtraInfo(info->second));
            }
        }
        // The key is the address of the entry itself, which is what trace events store, so the
        // mapping holds only as long as the entry array stays in place.
        perf.optrace_decoder[reinterpret_cast<std::uintptr_t>(&e)] = target;
        ++j;
    }
}

std::uint32_t Graph::get_opinfo_size(const std::vector<Op *> &ops) {
    return static_cast<std::uint32_t>(std::count_if(ops.begin(), ops.end(), produces_entry));
}

// Counts with the same test as get_opinfo_data, so an array of this size takes every record.
std::uint32_t Graph::get_num_opinfos() const {
    std::uint32_t n = 0;
    for (const GraphData::RunListSet &set : run_lists.sets)
        n += get_opinfo_size(set.ops);
    return n;
}

// Writes at most n records, list by list, and returns the number written; a short array simply
// ends the walk early.
std::uint32_t Graph::get_opinfo_data(opinfo *out, unsigned n) {
    if (op_extra_info.empty()) update_extra_info_map();
    std::uint32_t w = 0;
    for (unsigned l = 0; l < kNumLists; ++l) {
        const ListEntries e = list_entries(run_lists, l);
        std::uint32_t j = 0;
        for (Op *op : run_lists.sets[l].ops) {
            if (!produces_entry(op)) continue;
            if (w >= n) return w;
            const kxn::OpExtraInfo &info = get_extra_info(op);
            const Op *flags_of = op;
            // j counts the entry-producing operators of this list and so indexes its compiled
            // entries. For a sliced vector entry the flags come from the wrapped operator, while
            // the id and checkpoints stay the dispatcher's; a null wrapped operator gives flags of
            // 0.
            if (l == kVectorList && e.entries != nullptr && j < e.count &&
                entry_function(e.entries[j]) == &kxn::SliceDispatchOp::slice_trampoline)
                flags_of = dynamic_cast<const kxn::SliceDispatchOp &>(*op).wrapped;
            opinfo &r = out[w++];
            r.op_id = info.op_id;
            r.wait_checkpoint = static_cast<std::uint32_t>(info.checkpoints.first);
            r.signal_checkpoint = static_cast<std::uint32_t>(info.checkpoints.second);
            r.flags = flags_of != nullptr ? flags_of->get_op_flags() : 0;
            ++j;
        }
    }
    return w;
}

// --- events ---

void Graph::set_active_event(unsigned long code_in) {
    const auto code = static_cast<std::uint32_t>(code_in);
    perf.active_event = code;
    // The active event uses 64-bit counter 0, the one read_active_counter reads, whatever width
    // set_perfinfo last recorded in perf.pmu_64bit.
    std::optional<PmuRegs> cfg = pmu_config(*this, true);
    NN_LOG(3, "%s:358:PMU event type: %d with counter_index : %d\n\n", kOsFile, static_cast<int>(code), 0);
    if (is_packet_event(code)) {
        kxn::set_packet_count_mode(code);
    } else if (is_pmu_event(code) && cfg) {
        cfg->set_event(0, code & kxn::kPmuEventMask);
        cfg->write_regs();
    }
}

// Reads the source of the active event as it stands now. The wait and deser events give 0 because
// they live in graph fields, which get_perfinfo_event returns directly.
std::uint64_t Graph::read_active_counter() const {
    const std::uint32_t code = perf.active_event;
    if (code == kxn::kEventCycles) return host::cycles();
    if (is_packet_event(code)) return ostra_get_pktcount();
    if (code == kxn::kEventWaitCycles || code == kxn::kEventDeserCycles) return 0;
    return kxn::read_pmu_counter(true, 0);
}

std::uint64_t Graph::get_active_event() const {
    // Reading a compression statistic may fetch it from the driver first.
    return const_cast<Graph *>(this)->get_perfinfo_event(perf.active_event, 0, true);
}

// Events kept in graph state or compression statistics are answered first, for both kinds of
// caller. For the remaining codes, active selects run_lists.stack_count; otherwise the hardware is
// read live, with the counter width recorded by set_perfinfo.
std::uint64_t Graph::get_perfinfo_event(std::uint32_t code, std::int32_t counter, bool active) {
    switch (code) {
    case kxn::kEventGraphValue:
        return perf.graph_value;
    case kxn::kEventWaitCycles:
        return run_lists.wait_cycles;
    case kxn::kEventDeserCycles:
        return deser_cycles;
    case kxn::kEventCompressionEnable:
        return get_compression_enable();
    case kxn::kEventCompressionStat2:
        return get_compression_stat(2);
    case kxn::kEventCompressionStat1:
        return get_compression_stat(1);
    default:
        break;
    }
    if (active) return run_lists.stack_count;
    if (code == kxn::kEventCycles) return host::cycles();
    if (is_packet_event(code)) return ostra_get_pktcount();
    return kxn::read_pmu_counter(perf.pmu_64bit != 0, counter);
}

// Hands out counters in the order of the events that need one and records the others with
// kNoCounter. A cycle event between two PMU events thus leaves those two with counters 0 and 1.
int Graph::set_perfinfo(bool use_64bit, perfevent *events, unsigned n) {
    perf.perf_infos.clear();
    std::optional<PmuRegs> cfg = pmu_config(*this, use_64bit);
    // Once this many counters are taken, any further event fails the call, even one that would
    // need no counter.
    const unsigned limit = use_64bit ? kxn::kMaxPmuCounters64 : kxn::kMaxPmuCounters32;
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i) {
        const std::uint32_t code = events[i].event;
        NN_LOG(11, "%s:1302:Setting event: evt=%lu, ctr=%d\n", kFile, static_cast<unsigned long>(code),
               static_cast<int>(k));
        NN_LOG(3, "%s:358:PMU event type: %d with counter_index : %d\n\n", kOsFile, static_cast<int>(code),
               static_cast<int>(k));
        // The limit is tested before the code is looked at.
        if (k >= limit) {
            NN_LOG_ERROR("%s:1304::ERROR:Unable to set PMU (index=%d,counter=%d)\n", kFile, static_cast<int>(i),
                         static_cast<int>(k));
            return kxn::kStatusPmuSetFailed;
        }
        if (!is_pmu_event(code)) {
            if (is_packet_event(code)) kxn::set_packet_count_mode(code);
            perf.perf_infos.push_back({code, kxn::kNoCounter, 0});
            continue;
        }
        if (cfg) cfg->set_event(k, code & kxn::kPmuEventMask);
        perf.perf_infos.push_back({code, static_cast<std::int32_t>(k), 0});
        ++k;
    }
    // The registers are written once, after the loop, so a call refused midway never reaches them.
    if (cfg) cfg->write_regs();
    // Start and stop readings must use the width the counters were set up with. The sampler check
    // follows because it searches the list just built.
    perf.pmu_64bit = use_64bit ? 1 : 0;
    (void)check_valid_pmu_sampler_event();
    return 0;
}

// Leaves a start reading in each value for update_stop_perfinfo to subtract. Clearing wait_cycles
// first makes that event cover this run alone.
void Graph::update_start_perfinfo() {
    run_lists.wait_cycles = 0;
    for (kxn::PerfInfo &p : perf.perf_infos) {
        // The range test relies on kEventCompressionEnable being the lowest and
        // kEventCompressionStat1 the highest of these codes. They start from 0, so the later
        // subtraction leaves the plain reading. Clearing sets the stale marker, so asking for
        // several statistics clears the engine only once.
        if (p.code >= kxn::kEventCompressionEnable && p.code <= kxn::kEventCompressionStat1) {
            p.value = 0;
            if (perf.compression_stats.marker != kxn::kCompressionStatsStale && get_compression_enable() != 0)
                clear_compression_stats();
        } else {
            p.value = get_perfinfo_event(p);
        }
        NN_LOG(11, "%s:1375:event %lu (%d,%d): %llu\n", kFile, static_cast<unsigned long>(p.code), p.counter,
               static_cast<int>(perf.pmu_64bit), static_cast<unsigned long long>(p.value));
    }
}

void Graph::update_stop_perfinfo() {
    const std::optional<PmuRegs> cfg = pmu_config(*this, perf.pmu_64bit != 0);
    const bool skip = options.skip_pmus != 0;
    for (kxn::PerfInfo &p : perf.perf_infos) {
        if (skip && p.counter >= 0) {
            // The later events keep their start values.
            p.value = 0;
            break;
        }
        // Up to here value is the start reading, afterwards the difference: 1000 at the start and
        // 1250 at the stop leave 250.
        p.value = get_perfinfo_event(p) - p.value;
        if (p.counter >= 0 && cfg) {
            // The counter may have been given another event during the run. The register is
            // compared with the recorded code, and on a mismatch the counter is marked so that
            // get_perfinfo fails instead of returning a count of something else.
            const std::uint32_t found = cfg->get_event(static_cast<unsigned>(p.counter));
            if (found != p.code) {
                NN_LOG(1, "%s:1423:WARNING:Mismatch for counter %u:  Expected %lu but hardware is using %lu\n", kFile,
                       static_cast<unsigned>(p.counter), static_cast<unsigned long>(p.code),
                       static_cast<unsigned long>(found));
                p.counter = kxn::kCounterClobbered;
                p.value = 0;
            }
        }
        NN_LOG(11, "%s:1430:event %lu: %llu\n", kFile, static_cast<unsigned long>(p.code),
               static_cast<unsigned long long>(p.value));
    }
}

// Results are matched by position, so n must equal the number of events set up. A differing event
// code is only logged and the value is still stored. A clobbered counter ends the copy, with
// earlier values already written.
int Graph::get_perfinfo(perfevent *out, unsigned n) {
    if (n != perf.perf_infos.size()) {
        NN_LOG_ERROR("%s:1440::ERROR:Number of captured PMUs does not match size of retrieval array.\n", kFile);
        return kxn::kStatusPmuSetFailed;
    }
    for (unsigned i = 0; i < n; ++i) {
        const kxn::PerfInfo &p = perf.perf_infos[i];
        if (p.counter == kxn::kCounterClobbered) return kxn::kStatusPmuClobbered;
        if (out[i].event != p.code)
            NN_LOG_ERROR("%s:1453::ERROR:Mismatch at %d:  Expected event %lu does not match captured event %lu\n",
                         kFile, static_cast<int>(i), static_cast<unsigned long>(out[i].event),
                         static_cast<unsigned long>(p.code));
        out[i].value = p.value;
    }
    return 0;
}

// --- compression engine ---

std::uint64_t Graph::get_compression_enable() const {
    // Packs two facts into one number: bit 32 is the weights flag and the low part counts the
    // nonzero aperture words. Active weights with two apertures give 0x100000002, and 0 tells the
    // callers that compression is not in use.
    std::uint64_t apertures = 0;
    for (std::uint32_t w : perf.dlbc_aperture_words)
        apertures += w != 0 ? 1 : 0;
    return (dlbc_weights_active ? std::uint64_t{1} << 32 : 0) | apertures;
}

// Fetches from the engine only while the cached copy is marked stale and compression is in use. A
// failed fetch is stored as default statistics, and a selector other than 1 or 2 gives 0.
std::uint64_t Graph::get_compression_stat(unsigned select) {
    kxn::CompressionStats &s = perf.compression_stats;
    if (s.marker == kxn::kCompressionStatsStale && (dlbc_weights_active || get_compression_enable() != 0)) {
        kxn::CompressionStats fetched;
        if (ceng_get_compression_stat(ceng_handle, &fetched) < 0) fetched = {};
        s = fetched;
    }
    if (select == 2) return s.stat2;
    if (select == 1) return s.stat1;
    return 0;
}

// Does nothing when the copy is already stale or compression is not in use, which spares the
// engine a repeated clear.
void Graph::clear_compression_stats() {
    kxn::CompressionStats &s = perf.compression_stats;
    if (s.marker == kxn::kCompressionStatsStale || (!dlbc_weights_active && get_compression_enable() == 0)) return;
    ceng_clear_stats(ceng_handle);
    s = {};
    // Has to come after the reset, which overwrites the marker; it makes the next
    // get_compression_stat fetch new numbers.
    s.marker = kxn::kCompressionStatsStale;
}

// --- PMU sampler ---

bool Graph::check_valid_pmu_sampler_event() {
    // Each sampled code must be among the events recorded by set_perfinfo, since the sampler is
    // given the counter assigned there. One unknown code drops the whole sampler, not just that
    // event.
    const std::vector<std::uint32_t> &codes = options.pmu_sample_evt;
    if (codes.empty()) {
        perf.sampler.reset();
        return false;
    }
    perf.sampler = std::make_unique<PmuSampler>(this, static_cast<std::uint32_t>(options.pmu_sample_cyc));
    for (std::uint32_t code : codes) {
        const auto it = std::find_if(perf.perf_infos.begin(), perf.perf_infos.end(),
                                     [code](const kxn::PerfInfo &p) { return p.code == code; });
        if (it == perf.perf_infos.end()) {
            NN_LOG_ERROR("%s:512::ERROR:PMU sampler event %d is not valid.\n", kFile, static_cast<int>(code));
            perf.sampler.reset();
            return false;
        }
        NN_LOG(3, "%s:517:PMU sampler:  evt=%d, ctr=%d\n", kFile, static_cast<int>(code), it->counter);
        (void)perf.sampler->add_event(static_cast<int>(code), it->counter);
    }
    perf.sampler->set_num_samples(static_cast<unsigned>(options.pmu_sample_cnt));
    return true;
}

// The sampler exists only after a successful check, so starting, stopping and waiting do nothing
// without one.
void Graph::start_pmu_sampler() {
    if (perf.sampler) perf.sampler->start();
}

void Graph::stop_pmu_sampler() {
    if (perf.sampler) perf.sampler->stop();
}

void Graph::wait_on_pmu_sampler() {
    if (perf.sampler) perf.sampler->barrier_wait();
}

// --- others ---

void Graph::update_sched_info(std::uint32_t num_reschds, std::uint32_t num_run) {
    kxn::RecordRing<kxn::RunTraceRecord> &ring = run_lists.run_trace;
    // The index is negative while no run has been recorded; otherwise the figures go into the
    // newest record.
    if (ring.last < 0) return;
    kxn::RunTraceRecord &r = ring.records[static_cast<std::size_t>(ring.last)];
    r.num_run = num_run;
    r.num_reschds = num_reschds;
}

// Every type is refused with the same status; the type only selects the message.
int Graph::set_file_io(std::shared_ptr<std::iostream> /*stream*/, KestrelNNFileType type) {
    const int t = static_cast<int>(type);
    if (t != 0)
        NN_LOG_ERROR("%s:3560::ERROR:Unknown KestrelNNFileType %d\n", kFile, t);
    else
        NN_LOG_ERROR("%s:3558::ERROR:Kestimate is not enabled in execute mode.\n", kFile);
    return kxn::kStatusFailed;
}

int Graph::get_kestimate_output(KestimateOutput & /*out*/) {
    return 0;
}
