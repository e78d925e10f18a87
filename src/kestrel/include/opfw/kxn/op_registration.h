#ifndef KXN_OP_REGISTRATION_H
#define KXN_OP_REGISTRATION_H

// Start-up registration of the engine's operator implementations.
//
// Every operator source file describes its implementations in one table and names itself once, by its path
// below src/kestrel/ops/ without ".cpp"; the build lists every such file for the walk (a file that lacks
// the line fails the build), and at library load one static constructor walks the list and registers
// every entry under its type signature. Tables are compile-time data: the file's operator names and
// signatures are packed into two text blobs that the entries address by offset, and the constructor,
// destroy thunk and size/alignment code come from the class itself.
//
// In src/kestrel/ops/activation/relu.cpp:
//
//     namespace {
//     constexpr kxn::OpImplDef kOps[] = {
//         kxn::op_entry<ReluOp<...>>("v::Relu", "Relu@qb*2"),
//         kxn::op_entry<ReluF16Op>("v::Relu", "Relu@fH*2", &register_extra_code),
//     };
//     } // namespace
//     KXN_OP_FILE("activation/relu", kOps)
//
// The walk takes the files in sorted path order. A file without operators uses
// KXN_OP_FILE_EMPTY("activation/optimizations/relu_opts"). The file's record is kxn::op_file<"activation/relu">().

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kxn/arena_place.h"
#include "kxn/crate.h"
#include "kxn/op_registry.h"

namespace kxn {

// The table of one operator source file.
struct op_file_record {
    const op_reg_parms *entries;
    std::uint32_t count;
    const char *names; // NUL-terminated operator names
    std::uint32_t names_length;
    const char *signatures; // NUL-terminated type signatures
    std::uint32_t signatures_length;
    const char *short_path; // relative to the operator directory, e.g. "unary/ln"
    std::uint32_t short_path_length;
};
using OpFileRecordGetter = const op_file_record *(*)();

// A file's path as a template argument: the name of its record.
template <std::size_t N> struct op_file_path {
    char text[N]{};
    consteval op_file_path(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = s[i];
    }
};
// The record of the operator file at Path; KXN_OP_FILE defines it.
template <op_file_path Path> const op_file_record *op_file();

// The record that files without operators share.
const op_file_record *empty_op_file_record();

// Registers every entry of every file, files in list order and entries in table order, through
// kxn::make_op_custom with an empty package. An entry that the registry refuses is logged by the
// registry and skipped, so that one bad entry cannot abort the library load.
void register_op_files(std::span<const OpFileRecordGetter> getters);
// The engine's own list and the start-up walk over it: kxn/op_file_list.h, with the graph runtime.

// One implementation, as a source file lists it.
struct OpImplDef {
    std::string_view name;
    std::string_view signature;
    std::string_view class_key; // names the class for the build-time checks; empty without constructor
    RecordCtorFn ctor;
    RecordDtorFn dtor;
    size_align_code_t size_align;
    OpHookFn hook;
};

namespace detail {
// A text that differs between classes and that constant evaluation can compare (function addresses
// cannot be compared there in every build mode).
template <typename T> consteval std::string_view class_key() {
    return __PRETTY_FUNCTION__;
}
} // namespace detail

template <typename T>
constexpr OpImplDef op_entry(std::string_view name, std::string_view signature, OpHookFn hook = nullptr) {
    return {
        name, signature, detail::class_key<T>(), &construct_from_reader<T>, &destroy_record<T>, size_align_code_of<T>(),
        hook};
}
// An entry that registers no constructor; its hook, if any, still runs.
constexpr OpImplDef op_inert_entry(std::string_view name, std::string_view signature, OpHookFn hook = nullptr) {
    return {name, signature, {}, nullptr, nullptr, 0, hook};
}

namespace detail {

constexpr std::size_t text_length(const char *s) {
    std::size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// A text's FNV-1a hash, so that grouping equal texts sorts integers instead of comparing texts.
constexpr std::uint64_t text_hash(std::string_view s) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// Sort keys of a table's entries by one of their texts: the text's hash in the upper 48 bits, the entry's
// index in the lower 16, sorted. Entries with equal texts fall into one run of equal hashes, in table
// order; a run holds another text only after a hash collision. Sorting keeps the build-time checks near
// linear, within the compiler's constant-evaluation limits for tables of thousands of entries.
constexpr std::uint64_t kIndexMask = 0xFFFF;
template <std::size_t N>
constexpr std::array<std::uint64_t, N> hash_order(std::span<const OpImplDef, N> defs,
                                                  std::string_view OpImplDef::*text) {
    static_assert(N <= kIndexMask + 1, "an operator table holds at most 65536 entries");
    std::array<std::uint64_t, N> keys{};
    for (std::size_t i = 0; i < N; ++i)
        keys[i] = (text_hash(defs[i].*text) & ~kIndexMask) | i;
    std::sort(keys.begin(), keys.end());
    return keys;
}
constexpr bool same_run(std::uint64_t a, std::uint64_t b) {
    return (a & ~kIndexMask) == (b & ~kIndexMask);
}

// For each entry, the first entry with the same text.
template <std::size_t N>
constexpr std::array<std::uint32_t, N> first_with_same(std::span<const OpImplDef, N> defs,
                                                       std::string_view OpImplDef::*text) {
    const std::array<std::uint64_t, N> keys = hash_order(defs, text);
    std::array<std::uint32_t, N> first{};
    std::size_t run = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0 && !same_run(keys[k - 1], keys[k])) run = k;
        const auto i = static_cast<std::uint32_t>(keys[k] & kIndexMask);
        first[i] = i;
        for (std::size_t j = run; j < k; ++j) {
            const auto e = static_cast<std::uint32_t>(keys[j] & kIndexMask);
            if (defs[e].*text == defs[i].*text) {
                first[i] = first[e];
                break;
            }
        }
    }
    return first;
}

// Offsets of each entry's texts in the two blobs; a text that an earlier entry has is shared.
template <std::size_t N> struct BlobLayout {
    std::array<std::uint32_t, N> name_offset{};
    std::array<std::uint32_t, N> sig_offset{};
    std::size_t names_bytes = 0;
    std::size_t sigs_bytes = 0;
};

template <std::size_t N> constexpr BlobLayout<N> layout_blobs(std::span<const OpImplDef, N> defs) {
    BlobLayout<N> l;
    const std::array<std::uint32_t, N> first_name = first_with_same(defs, &OpImplDef::name);
    const std::array<std::uint32_t, N> first_sig = first_with_same(defs, &OpImplDef::signature);
    for (std::size_t i = 0; i < N; ++i) {
        if (first_name[i] != i) {
            l.name_offset[i] = l.name_offset[first_name[i]];
        } else {
            l.name_offset[i] = static_cast<std::uint32_t>(l.names_bytes);
            l.names_bytes += defs[i].name.size() + 1;
        }
        if (first_sig[i] != i) {
            l.sig_offset[i] = l.sig_offset[first_sig[i]];
        } else {
            l.sig_offset[i] = static_cast<std::uint32_t>(l.sigs_bytes);
            l.sigs_bytes += defs[i].signature.size() + 1;
        }
    }
    return l;
}

// What the registry would refuse at load time, refused at build time instead.
constexpr bool entries_well_formed(std::span<const OpImplDef> defs) {
    for (const OpImplDef &d : defs) {
        if (!d.class_key.empty() && d.signature.empty()) return false; // an empty key needs a type
        if (d.name.find('\0') != std::string_view::npos || d.signature.find('\0') != std::string_view::npos)
            return false;
    }
    return true;
}
// No signature is registered with two different classes. Entries without a class never conflict.
template <std::size_t N> constexpr bool signatures_unambiguous(std::span<const OpImplDef, N> defs) {
    const std::array<std::uint64_t, N> keys = hash_order(defs, &OpImplDef::signature);
    std::size_t run = 0;
    for (std::size_t k = 0; k < N; ++k) {
        if (k > 0 && !same_run(keys[k - 1], keys[k])) run = k;
        const OpImplDef &d = defs[keys[k] & kIndexMask];
        if (d.class_key.empty()) continue;
        // The first earlier entry with this signature and a class decides.
        for (std::size_t j = run; j < k; ++j) {
            const OpImplDef &e = defs[keys[j] & kIndexMask];
            if (e.class_key.empty() || e.signature != d.signature) continue;
            if (e.class_key != d.class_key) return false;
            break;
        }
    }
    return true;
}
template <std::size_t N> constexpr bool signatures_unambiguous(const OpImplDef (&defs)[N]) {
    return signatures_unambiguous(std::span<const OpImplDef, N>(defs));
}
template <std::size_t N> constexpr bool signatures_unambiguous(const std::array<OpImplDef, N> &defs) {
    return signatures_unambiguous(std::span<const OpImplDef, N>(defs));
}

template <const auto &Defs> struct OpFileTable {
    static constexpr std::size_t count = std::size(Defs);
    static constexpr std::span<const OpImplDef, count> defs{Defs};
    static constexpr auto layout = layout_blobs(defs);

    static_assert(entries_well_formed(defs), "an entry with a constructor lacks its signature, or a text holds a NUL");
    static_assert(signatures_unambiguous(defs), "one signature registered with two constructors");
    static_assert(layout.names_bytes <= 0x10000 && layout.sigs_bytes <= 0x10000,
                  "text blobs too large for 16-bit offsets");

    template <bool Names> static constexpr auto make_blob() {
        std::array<char, Names ? layout.names_bytes : layout.sigs_bytes> blob{};
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view s = Names ? Defs[i].name : Defs[i].signature;
            const std::size_t at = Names ? layout.name_offset[i] : layout.sig_offset[i];
            for (std::size_t k = 0; k < s.size(); ++k)
                blob[at + k] = s[k];
        }
        return blob;
    }
    static constexpr auto names = make_blob<true>();
    static constexpr auto signatures = make_blob<false>();

    static constexpr std::array<op_reg_parms, count> entries = [] {
        std::array<op_reg_parms, count> e{};
        for (std::size_t i = 0; i < count; ++i) {
            e[i].hook = Defs[i].hook;
            e[i].ctor = Defs[i].ctor;
            e[i].dtor = Defs[i].dtor;
            e[i].size_align = Defs[i].size_align;
            e[i].name_sig_offsets = layout.name_offset[i] | layout.sig_offset[i] << 16;
        }
        return e;
    }();

    static constexpr op_file_record record(const char *short_path) {
        return {entries.data(),    static_cast<std::uint32_t>(count),
                names.data(),      static_cast<std::uint32_t>(names.size()),
                signatures.data(), static_cast<std::uint32_t>(signatures.size()),
                short_path,        static_cast<std::uint32_t>(text_length(short_path))};
    }
};

} // namespace detail
} // namespace kxn

namespace kxn {
// The record of table Defs under Path, for a table that several sources share (a header's).
template <const auto &Defs, op_file_path Path> const op_file_record *op_file_record_of() {
    static constexpr op_file_record rec = detail::OpFileTable<Defs>::record(Path.text);
    return &rec;
}
} // namespace kxn

// Defines kxn::op_file<short_path>(), the record of the file's table defs (a constexpr array of kxn::OpImplDef).
#define KXN_OP_FILE(short_path, defs)                                                                                  \
    template <> const ::kxn::op_file_record * ::kxn::op_file<short_path>() {                                           \
        return ::kxn::op_file_record_of<defs, short_path>();                                                           \
    }

// A file whose table is empty but that keeps its own place and path.
#define KXN_OP_FILE_EMPTY(short_path)                                                                                  \
    template <> const ::kxn::op_file_record * ::kxn::op_file<short_path>() {                                           \
        static constexpr ::kxn::op_file_path path = short_path;                                                        \
        static constexpr ::kxn::op_file_record rec = {                                                                 \
            nullptr, 0, "", 0, "", 0, path.text, static_cast<std::uint32_t>(sizeof(path.text) - 1)};                   \
        return &rec;                                                                                                   \
    }

#endif
