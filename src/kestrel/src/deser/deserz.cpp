#include "kxn/deserz.h"

#include <algorithm>
#include <stdexcept>

#include "deser_copy.h"
#include "kxn/graph_core.h"
#include "kxn/log.h"

namespace kxn {

namespace {

constexpr std::uint64_t kSingleWindowBytes = 65536;
constexpr std::uint64_t kWindowStep = 32768;
constexpr std::uint64_t kFirstPrefetchBytes = 49152;
constexpr std::size_t kSharedObjectReserve = 2048;
constexpr std::size_t kTensorTableReserve = 4096;
// Links in a fixup code's low 12 bits reach back at most this many bytes.
constexpr std::uint64_t kShortLinkBytes = 16380;
constexpr std::uint32_t kShortFormReach = 4095;
// Largest link a control word (bits 0-28) can carry; plain links stay below it too.
constexpr std::uint32_t kMaxLinkWords = 0x1FFFFFFF;

// The core's L2 prefetch: height lines of width bytes, stride bytes apart. Only a hint; the host issues
// one prefetch per cache line and never touches memory beyond end.
void l2fetch(const unsigned char *addr, std::uint64_t width, std::uint64_t stride, std::uint64_t height,
             const unsigned char *end) {
    constexpr std::uint64_t kLine = 64;
    for (std::uint64_t h = 0; h < height; ++h) {
        const unsigned char *row = addr + h * stride;
        for (std::uint64_t b = 0; b < width; b += kLine) {
            if (row + b >= end) return;
            __builtin_prefetch(row + b, 0, 2);
        }
    }
}

[[noreturn]] void throw_unresolved() {
    throw std::runtime_error("object failed to resolve");
}

} // namespace

void Deserz::throw_underflow() {
    NN_LOG_ERROR("%s:439::ERROR:over-read of serialized data\n", "deserializer");
    throw std::length_error("deserialize underflow");
}

Deserz::Deserz(const char *stream, unsigned length_bytes, GraphCore *g)
    : op_registry(&op_deser_registry()), tensor_registry(&tensor_deser_registry()), graph(g) {
    const auto *s = reinterpret_cast<const unsigned char *>(stream);
    stream_start = s;
    stream_end = s != nullptr ? s + length_bytes : s;
    read_pos = s;
    window_limit = s;
    if (g != nullptr) crate = graph_crate(*g);
}

Deserz::Deserz(Deserializer *own, const char *stream, unsigned length_bytes, GraphCore *g)
    : Deserz(stream, length_bytes, g) {
    owner = own;
}

Deserz::~Deserz() = default;

void Deserz::set_graph(GraphCore &g) {
    graph = &g;
    crate = graph_crate(g);
}

OpGraph *Deserz::op_graph() const {
    return graph;
}

void Deserz::initial_l2fetch() {
    // The window is laid out from the read position, which is the stream start except after a span
    // was set up.
    const unsigned char *base = read_pos;
    const std::uint64_t total = stream_end > base ? static_cast<std::uint64_t>(stream_end - base) : 0;
    if (total <= kSingleWindowBytes) {
        window_limit = stream_end;
        if (total >= 128) l2fetch(base, 128, 128, total / 128, stream_end);
        return;
    }
    const std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(base) + kFirstPrefetchBytes) & ~std::uintptr_t(255);
    const unsigned char *pend = base + (p - reinterpret_cast<std::uintptr_t>(base));
    window_limit = pend - kWindowStep;
    const std::uint64_t bytes = static_cast<std::uint64_t>(pend - base);
    if (bytes >= 128) l2fetch(base, 128, 128, bytes / 128, stream_end);
}

const unsigned char *Deserz::fill_buffer() {
    if (stream_end <= window_limit) throw_underflow();
    const std::uint64_t beyond = static_cast<std::uint64_t>(stream_end - window_limit);
    if (beyond <= kWindowStep) {
        window_limit = stream_end;
    } else {
        const unsigned char *region = window_limit + kWindowStep;
        const std::uint64_t after = static_cast<std::uint64_t>(stream_end - region);
        const std::uint64_t len = std::min(after, kWindowStep);
        const auto r0 = reinterpret_cast<std::uintptr_t>(region), r1 = r0 + len;
        const std::uintptr_t from = std::clamp(reinterpret_cast<std::uintptr_t>(copy_until), r0, r1);
        if (from < r1) l2fetch(region + (from - r0), 256, 256, (r1 - from + 255) / 256, stream_end);
        window_limit = after > kWindowStep ? window_limit + kWindowStep : stream_end;
    }
    return read_pos;
}

void Deserz::refill_for(unsigned need) {
    // Every round moves the limit on or throws at the stream end, so this ends.
    do {
        read_pos = fill_buffer();
    } while (reinterpret_cast<std::uintptr_t>(read_pos) + need > limit_addr());
}

std::uint64_t Deserz::deser_u64_slowpath() {
    const std::uint64_t lo = next_word();
    const std::uint64_t hi = next_word();
    return lo | hi << 32;
}

void Deserz::deserialize_fread(void *dst, unsigned n, bool pad) {
    std::uint64_t padding = 0;
    if (pad) {
        const std::uint64_t r = (static_cast<std::uint64_t>(read_pos - stream_start) + n) & 3;
        padding = r != 0 ? 4 - r : 0;
    }
    // Nothing is copied from a record that does not fit: it fails the same way a partial copy would.
    if (n + padding > remaining_bytes()) throw_underflow();
    auto avail = [this]() -> std::uint64_t {
        return window_limit > read_pos ? static_cast<std::uint64_t>(window_limit - read_pos) : 0;
    };

    if (dst == nullptr) {
        std::uint64_t left = n + padding;
        while (left > avail()) {
            left -= avail();
            read_pos = std::max(read_pos, window_limit);
            read_pos = fill_buffer();
        }
        read_pos += left;
        return;
    }

    auto *out = static_cast<unsigned char *>(dst);
    std::uint64_t left = n;
    struct CopyRun {
        const unsigned char *&until;
        ~CopyRun() { until = nullptr; }
    } run{copy_until};
    copy_until = read_pos + n;
    while (left != 0) {
        const std::uint64_t av = avail();
        if (av == 0) {
            read_pos = fill_buffer();
            continue;
        }
        const std::uint64_t chunk = std::min(left, av);
        detail::deser_copy(out, read_pos, chunk);
        out += chunk;
        read_pos += chunk;
        left -= chunk;
        if (left != 0) read_pos = fill_buffer();
    }
    if (padding != 0) {
        while (avail() < padding)
            read_pos = fill_buffer();
        read_pos += padding;
    }
}

unsigned Deserz::deserialize_buf(unsigned n, void *dst) {
    deserialize_fread(dst, n, true);
    return n;
}

unsigned Deserz::deserialize_buf_withlen(unsigned max, void *dst) {
    const unsigned n = next_word();
    if (n > max) throw std::runtime_error("Deserializing too many bytes");
    deserialize_fread(dst, n, true);
    return n;
}

std::string_view Deserz::deserialize_str() {
    if (!is_owner()) throw std::runtime_error("bad deserialize_str");
    char *buf = owner->string_buffer;
    const unsigned n = deserialize_buf_withlen(kStringBytes, buf);
    // The buffer has one byte more than the longest string, so every string read is terminated.
    buf[n] = '\0';
    return {buf, n};
}

void Deserz::deserialize_uint32_arr(unsigned long *dst, unsigned n) {
    if (std::uint64_t(n) * 4 > remaining_bytes()) throw_underflow();
    for (unsigned i = 0; i < n; ++i)
        dst[i] = next_word();
}

void Deserz::deserialize_uint32_arr_sizet(unsigned *dst, unsigned n) {
    if (std::uint64_t(n) * 4 > remaining_bytes()) throw_underflow();
    deserialize_fread(dst, n * 4, true);
}

void Deserz::deserialize_skip_words(unsigned n) {
    const std::uint64_t bytes = std::uint64_t(n) * 4;
    if (bytes > remaining_bytes()) throw_underflow();
    std::uint64_t left = bytes;
    while (true) {
        const std::uint64_t av = window_limit > read_pos ? static_cast<std::uint64_t>(window_limit - read_pos) : 0;
        if (left <= av) break;
        left -= av;
        read_pos = std::max(read_pos, window_limit);
        read_pos = fill_buffer();
    }
    read_pos += left;
}

void Deserz::setup_source_span(const deser_segment_span &span) {
    const auto *s = reinterpret_cast<const unsigned char *>(span.start);
    const auto *e = reinterpret_cast<const unsigned char *>(span.end);
    // A span comes from the stream's own segment table: it must lie inside the owner's stream.
    const Deserz *o = owner != nullptr ? static_cast<const Deserz *>(owner) : this;
    if (s == nullptr || e < s || s < o->stream_start || e > o->stream_end) throw_underflow();
    read_pos = s;
    window_limit = s;
    stream_end = e;
    initial_l2fetch();
}

void Deserz::setup_dcrate_out(void *area, unsigned bytes) {
    dcrate_out_pos = static_cast<char *>(area);
    dcrate_out_end = area != nullptr ? dcrate_out_pos + bytes : nullptr;
}

// --- shared objects and fixups ---

std::pair<const void *, const void **> Deserz::deserialize_shared_obj_func(const void **where, const void *kind,
                                                                           const void *alt_kind) {
    const std::uint32_t w = next_word();
    const bool redefine = (w >> 31) != 0;
    const std::uint32_t idx = w & 0x7FFFFFFFu;
    std::vector<const void *> &tab = owner->shared_objects;
    std::vector<const void *> &kinds = owner->shared_object_kinds;
    if (kinds.size() < tab.size()) kinds.resize(tab.size(), nullptr);
    // A bounded segment reader defines only objects of its own range, in place: the table is shared.
    // A new object is given by its index with the redefine flag.
    if (bounded_segment) {
        if (idx == 0 || idx > tab.size()) throw_unresolved();
        if (redefine && (idx < shared_obj_limit || idx >= shared_obj_end)) throw_unresolved();
    }
    if (idx == 0 || idx > tab.size()) {
        if (tab.capacity() == 0) tab.reserve(kSharedObjectReserve);
        tab.push_back(nullptr);
        kinds.resize(tab.size(), nullptr);
        kinds.back() = kind;
        return {nullptr, &tab.back()};
    }
    // Segment readers of other threads fill their own ranges of the table while this one reads: an address
    // is loaded with acquire, to see the object (and its kind) that publish_shared_obj stored it after.
    const void *&slot = tab[idx - 1];
    std::atomic_ref<const void *> shared(slot);
    if (redefine) {
        shared.store(nullptr, std::memory_order_relaxed);
        kinds[idx - 1] = kind;
        return {nullptr, &slot};
    }
    if (const void *object = shared.load(std::memory_order_acquire); object != nullptr) {
        const void *have = kinds[idx - 1];
        if (kind != nullptr && have != nullptr && have != kind && have != alt_kind) throw_unresolved();
        return {object, nullptr};
    }
    if (fixups_enabled && idx < shared_obj_limit) return {make_shared_obj_fixup(idx, where), nullptr};
    throw_unresolved();
}

const void *Deserz::repeat_shared_obj_fixup(const void **where) {
    if (!fixups_enabled || last_shared_fixup_index == 0) throw_unresolved();
    return make_shared_obj_fixup(last_shared_fixup_index, where);
}

bool Deserz::fixup_link_distance(const void *where, std::uint32_t &words) const {
    words = 0;
    if (last_fixup_location == nullptr) return true;
    const auto w = reinterpret_cast<std::uintptr_t>(where);
    const auto p = reinterpret_cast<std::uintptr_t>(last_fixup_location);
    // The graph walks the chain backwards by these distances: a slot that does not lie after the
    // previous one by whole words cannot be linked.
    if (w <= p || (w - p) % 4 != 0 || (w - p) / 4 > kMaxLinkWords) return false;
    words = static_cast<std::uint32_t>((w - p) / 4);
    return true;
}

std::uint32_t Deserz::fixup_word_count() const {
    return fixup_state->flushed + fixup_state->buffered;
}

void Deserz::push_fixup_words(const std::uint32_t *w, unsigned n) {
    runlist_fixup_state &st = *fixup_state;
    if (st.buffered + n > runlist_fixup_state::kBufferWords) flush_fixup_buffer(st);
    for (unsigned i = 0; i < n; ++i)
        st.buffer[st.buffered++] = w[i];
}

const void *Deserz::make_shared_obj_fixup(std::uint32_t idx, const void **where) {
    std::uint32_t dist = 0;
    if (where == nullptr || fixup_state == nullptr || !fixup_link_distance(where, dist)) throw_unresolved();
    const std::uint32_t limit = shared_obj_limit; // idx < limit
    std::uint32_t code;
    if (limit - 1 - idx <= kShortFormReach) {
        code = (idx - limit) << 12; // (idx - L) * 4096: negative, low 12 bits clear
        if (last_fixup_location != nullptr && std::uint64_t(dist) * 4 <= kShortLinkBytes) {
            code |= dist;
        } else {
            const std::uint32_t link = last_fixup_location != nullptr ? dist : 0;
            push_fixup_words(&link, 1);
        }
    } else {
        const std::uint32_t words[2] = {idx, 0xA0000000u | (last_fixup_location != nullptr ? dist : 0)};
        push_fixup_words(words, 2);
        code = (fixup_word_count() - 1) << 12;
    }
    last_fixup_location = where;
    last_shared_fixup_index = idx;
    // Stored in a pointer slot: the code is the slot's low word, sign-extended.
    return reinterpret_cast<const void *>(static_cast<std::intptr_t>(static_cast<std::int32_t>(code)));
}

void Deserz::flush_fixup_buffer(runlist_fixup_state &st) {
    if (st.buffered == 0) return;
    st.words.insert(st.words.end(), st.buffer, st.buffer + st.buffered);
    st.buffered = 0;
    st.flushed = static_cast<unsigned>(st.words.size());
}

void Deserz::enter_tensor(std::vector<const Tensor *> &table, Deserz &reader, const Tensor *t) {
    const std::uint32_t before = reader.next_tensor_index++;
    if (reader.is_owner()) {
        if (table.capacity() == 0) table.reserve(kTensorTableReserve);
        table.push_back(t);
    } else {
        if (reader.bounded_segment && before >= reader.tensor_end) throw std::out_of_range("vector");
        table.at(std::size_t(before) - 1) = t;
    }
}

// --- the owning reader ---

Deserializer::Deserializer(const char *stream, unsigned length_bytes, GraphCore *g) : Deserz(stream, length_bytes, g) {
    owner = this;
    initial_l2fetch();
}

Deserializer::~Deserializer() = default;

void Deserializer::skip_to_after_span(const deser_segment_span &span) {
    const auto *e = reinterpret_cast<const unsigned char *>(span.end);
    if (e == nullptr || e < stream_start || e > stream_end) throw_underflow();
    read_pos = e;
    window_limit = e;
    initial_l2fetch();
}

} // namespace kxn

std::uint32_t deserz_next_word(kxn::Deserz &d) {
    return d.next_word();
}
