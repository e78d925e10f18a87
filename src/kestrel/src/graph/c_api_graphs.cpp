// The C interface's graph creation, restore, lookup, deletion, aborts and input/output definitions.

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "kxn/c_api.h"
#include "kxn/graph.h"
#include "kxn/graph_directory.h"
#include "kxn/log.h"
#include "kxn/os_services.h"
#include "kxn/pickle_validation.h"
#include "kxn/status.h"
#include "kxn/tensor.h"
#include "nyra/kestrel_nn.h"

namespace {

constexpr const char *kFile = "c_interface";
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;

// The restore through the registry; *graph receives the new graph's handle, or 0.
std::uint8_t restore(const kxn::GraphRestoreRequest &request, uint32_t *graph) {
    *graph = 0;
    const auto [g, status] = kxn::graph_directory().deserialize_graph(request);
    if (g != nullptr) *graph = static_cast<uint32_t>(g->get_graph_id());
    return g != nullptr || status != 0 ? status : kxn::kStatusFailed;
}

int sign_extend(std::uint8_t status) {
    return static_cast<std::int8_t>(status);
}

// The start of a restore for the buffer forms: nothing but the serialized graph and the options.
bool plain_request(uint64_t env, uint32_t id, const uint8_t *buf, uint32_t len, const optionpair *options,
                   uint32_t n_options, kxn::GraphRestoreRequest &r) {
    r.env = kxn::c_api_find_env(env);
    if (r.env == nullptr) return false;
    r.id = id;
    r.buf = buf;
    r.len = len;
    r.options = options;
    r.n_options = n_options;
    return true;
}

// The span of a buffer whose length the graph's records keep in 32 bits: the length fits in 32 bits and the
// buffer does not wrap the address space. (Addresses are 64-bit here, so the buffer itself may lie above
// 4 GiB.)
bool span_ok(const kestrel_nn_wide_iovec_t &iov) {
    return iov.length <= kMax32 && iov.address <= ~std::uint64_t(0) - iov.length;
}
void *as_ptr(std::uint64_t address) {
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
}

void convert_defs(const std::vector<OutputDef> &defs, kestrel_nn_iodef *out) {
    for (const OutputDef &d : defs) {
        const unsigned long type = static_cast<unsigned long>(d.dtype);
        if (type > 9) {
            NN_LOG_ERROR("%s:595::ERROR:Invalid element type %lu\n", kFile, type);
            return;
        }
        kestrel_nn_iodef r;
        r.rank = d.rank;
        std::memcpy(r.max_sizes, d.dims, sizeof r.max_sizes);
        r.elementtype = static_cast<uint32_t>(type);
        r.zero_offset = d.offset;
        r.stepsize = d.scale;
        *out++ = r;
    }
}

} // namespace

namespace kxn {

std::shared_ptr<KestrelNNGraph> c_api_find_graph(std::uint32_t handle) {
    if (handle == 0) return nullptr;
    return graph_directory().find(handle);
}

void c_api_log_exception(const char *entry, const char *what) noexcept {
    NN_LOG_ERROR("%s:2600::ERROR:%s: %s\n", kFile, entry, what);
}

} // namespace kxn

extern "C" {

NYRA_EXPORT int kestrel_nn_reserve_ids(uint64_t /*env*/, uint32_t *first_id, uint32_t count) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (first_id == nullptr) return kxn::kCApiFailure;
        // Id 0 is never handed out: it is the registry's answer when it cannot reserve the ids.
        const std::uint32_t first = kxn::graph_directory().reserve_ids(count);
        if (first == 0) return kxn::kCApiFailure;
        *first_id = first;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_avail_id(uint64_t /*env*/, uint32_t count) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure,
                              [&]() -> int { return static_cast<int>(kxn::graph_directory().get_avail_id(count)); });
}

NYRA_EXPORT int kestrel_nn_init(uint64_t env, uint32_t *graph, uint32_t id, const struct optionpair *options,
                                uint32_t n_options) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailedFlag, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        *graph = 0;
        KestrelNNEnv *e = kxn::c_api_find_env(env);
        if (e == nullptr) return kxn::kCApiFailedFlag;
        const auto [g, status] = kxn::graph_directory().init_graph(*e, id, options, n_options);
        if (g != nullptr) *graph = static_cast<uint32_t>(g->get_graph_id());
        return status != 0 || g == nullptr ? kxn::kCApiFailedFlag : kxn::kStatusOk;
    });
}

NYRA_EXPORT int kestrel_nn_deserialize(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf, uint32_t len,
                                       const struct optionpair *options, uint32_t n_options) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        *graph = 0;
        kxn::GraphRestoreRequest r;
        if (!plain_request(env, id, buf, len, options, n_options, r)) return kxn::kCApiFailure;
        return sign_extend(restore(r, graph));
    });
}

NYRA_EXPORT int kestrel_nn_deserialize_weight_buf(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                                  uint32_t len, const struct optionpair *options, uint32_t n_options,
                                                  uint64_t weights_address, uint32_t weights_len) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailedFlag, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        *graph = 0;
        kxn::GraphRestoreRequest r;
        if (!plain_request(env, id, buf, len, options, n_options, r)) return kxn::kCApiFailedFlag;
        r.weights_address.addr = static_cast<unsigned long>(weights_address);
        r.weights_len = weights_len;
        return restore(r, graph) != 0 ? kxn::kCApiFailedFlag : kxn::kStatusOk;
    });
}

NYRA_EXPORT int kestrel_nn_deserialize_single_buf(uint64_t env, uint32_t *graph, uint32_t id,
                                                  const struct optionpair *options, uint32_t n_options,
                                                  const uint8_t *buf, uint32_t len) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(buf);
    if (a == 0 || a == 0xFFFFFFFFu || a == ~std::uintptr_t(0)) return kxn::kCApiFailure;
    return kxn::c_api_guarded(__func__, kxn::kCApiFailedFlag, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        *graph = 0;
        kxn::GraphRestoreRequest r;
        if (!plain_request(env, id, buf, len, options, n_options, r)) return kxn::kCApiFailedFlag;
        os_dcache_inv(const_cast<uint8_t *>(buf), len);
        r.single_buf = true;
        return restore(r, graph) != 0 ? kxn::kCApiFailedFlag : kxn::kStatusOk;
    });
}

NYRA_EXPORT int kestrel_nn_deserialize_share_weights(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                                     uint32_t len, const struct optionpair *options, uint32_t n_options,
                                                     const uint64_t *weight_addresses, uint32_t /*n_addresses*/,
                                                     const uint64_t *weight_lengths, uint32_t /*n_lengths*/,
                                                     uint32_t n_weights) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailedFlag, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        *graph = 0;
        // Both arrays are read for n_weights entries.
        if (n_weights != 0 && (weight_addresses == nullptr || weight_lengths == nullptr)) return kxn::kCApiFailedFlag;
        kxn::GraphRestoreRequest r;
        if (!plain_request(env, id, buf, len, options, n_options, r)) return kxn::kCApiFailedFlag;
        const std::size_t bytes = 8u * static_cast<std::size_t>(n_weights);
        if (n_weights != 0) {
            os_dcache_inv(const_cast<uint64_t *>(weight_addresses), bytes);
            os_dcache_inv(const_cast<uint64_t *>(weight_lengths), bytes);
        }
        r.named_addresses = reinterpret_cast<const unsigned long long *>(weight_addresses);
        r.named_lengths = reinterpret_cast<const unsigned long long *>(weight_lengths);
        r.n_named = n_weights;
        return restore(r, graph) != 0 ? kxn::kCApiFailedFlag : kxn::kStatusOk;
    });
}

NYRA_EXPORT int kestrel_nn_deserialize_graph(uint64_t env, uint32_t *graph, uint32_t id, const uint8_t *buf,
                                             uint32_t len, const struct optionpair *options, uint32_t n_options,
                                             const kestrel_nn_tagged_iovec_t *tags, uint32_t n_tags) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (graph == nullptr || (n_tags != 0 && tags == nullptr)) return kxn::kCApiFailure;
        kxn::GraphRestoreRequest r;
        if (!plain_request(env, id, buf, len, options, n_options, r)) return kxn::kCApiFailure;
        std::vector<const kestrel_nn_wide_iovec_t *> shared_weights;
        const kestrel_nn_wide_iovec_t *spill_fill = nullptr;
        const kestrel_nn_wide_iovec_t *mc_shared = nullptr;
        // The address and the length arrays of the named weights each carry their own count; they must agree.
        const kestrel_nn_wide_iovec_t *named_addresses = nullptr;
        const kestrel_nn_wide_iovec_t *named_lengths = nullptr;
        for (uint32_t i = 0; i < n_tags; ++i) {
            const kestrel_nn_wide_iovec_t &iov = tags[i].iov;
            const unsigned long long a = iov.address, l = iov.length;
            switch (tags[i].tag) {
            case IOVEC_PARAMS_WEIGHTS:
                if (!span_ok(iov)) {
                    NN_LOG_ERROR("%s:2430::ERROR:IOVEC_PARAMS_WEIGHTS span is expected to be <= %lu\n", kFile,
                                 static_cast<unsigned long>(kMax32));
                    return kxn::kCApiFailure;
                }
                r.weights_address.addr = static_cast<unsigned long>(a);
                r.weights_len = static_cast<uint32_t>(l);
                NN_LOG(11, "%s:2442:IOVEC_PARAMS_WEIGHTS = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_WEIGHTS:
                if (!span_ok(iov)) {
                    NN_LOG_ERROR("%s:2455::ERROR:IOVEC_WEIGHTS span is expected to be <= %lu\n", kFile,
                                 static_cast<unsigned long>(kMax32));
                    return kxn::kCApiFailure;
                }
                r.weights = iov;
                NN_LOG(11, "%s:2460:IOVEC_WEIGHTS = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_SPILL_FILL:
                if (l > kMax32) {
                    NN_LOG_ERROR("%s:2467::ERROR:IOVEC_SPILL_FILL size is expected to be <= %lu, actual = %llu\n",
                                 kFile, static_cast<unsigned long>(kMax32), l);
                    return kxn::kCApiFailure;
                }
                if (!span_ok(iov)) {
                    NN_LOG_ERROR("%s:2474::ERROR:IOVEC_SPILL_FILL span is expected to be <= %lu\n", kFile,
                                 static_cast<unsigned long>(kMax32));
                    return kxn::kCApiFailure;
                }
                spill_fill = &iov;
                NN_LOG(11, "%s:2478:IOVEC_SPILL_FILL = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_MC_METADATA:
                r.mc_metadata = as_ptr(a);
                r.mc_metadata_size = static_cast<uint32_t>(l);
                break;
            case IOVEC_SINGLE_BUF:
                r.buf = static_cast<const uint8_t *>(as_ptr(a));
                r.len = static_cast<uint32_t>(l);
                os_dcache_inv(as_ptr(a), r.len);
                NN_LOG(11, "%s:2486:IOVEC_SINGLE_BUF = {0x%p, %lu}\n", kFile, as_ptr(a),
                       static_cast<unsigned long>(r.len));
                r.single_buf = true;
                break;
            case IOVEC_WEIGHTS_ARRAY:
                named_addresses = &iov;
                os_dcache_inv(as_ptr(a), 8u * static_cast<std::size_t>(static_cast<uint32_t>(l)));
                NN_LOG(11, "%s:2493:IOVEC_WEIGHTS_ARRAY = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_WEIGHTS_LENGTH:
                named_lengths = &iov;
                os_dcache_inv(as_ptr(a), 8u * static_cast<std::size_t>(static_cast<uint32_t>(l)));
                NN_LOG(11, "%s:2499:IOVEC_WEIGHTS_LENGTH = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_MC_SHARED_BUF:
                mc_shared = &iov;
                NN_LOG(11, "%s:2504:IOVEC_MC_SHARED_BUF = {0x%llx, %llu}\n", kFile, a, l);
                break;
            case IOVEC_SHARED_VTCM_BACKUP_BUF:
                r.vtcm_backup = iov;
                NN_LOG(11, "%s:2510:IOVEC_SHARED_VTCM_BACKUP_BUF = {0x%llX, 0x%llX}\n", kFile, a, l);
                if (!span_ok(iov)) {
                    NN_LOG_ERROR(
                        "%s:2517::ERROR:IOVEC_SHARED_VTCM_BACKUP_BUF out of 32-bit address space val: 0x%llx, len: "
                        "%llx\n",
                        kFile, a, l);
                    return kxn::kCApiFailure;
                }
                break;
            case IOVEC_WEIGHTS_SHARED:
                if (!span_ok(iov)) {
                    NN_LOG_ERROR("%s:2521::ERROR:IOVEC_WEIGHTS_SHARED span is expected to be <= %lu\n", kFile,
                                 static_cast<unsigned long>(kMax32));
                    return kxn::kCApiFailure;
                }
                shared_weights.push_back(&iov);
                NN_LOG(11, "%s:2523:IOVEC_WEIGHTS_SHARED = {0x%llx, %llu}\n", kFile, a, l);
                break;
            default:
                NN_LOG_ERROR("%s:2526::ERROR:Unknown tag option in the arguments.\n", kFile);
                return kxn::kCApiFailure;
            }
        }
        if (named_addresses != nullptr || named_lengths != nullptr) {
            const unsigned long long na = named_addresses != nullptr ? named_addresses->length : 0;
            const unsigned long long nl = named_lengths != nullptr ? named_lengths->length : 0;
            if (named_addresses == nullptr || named_lengths == nullptr || na != nl || na > kMax32) {
                NN_LOG_ERROR("%s:2501::ERROR:IOVEC_WEIGHTS_ARRAY has %llu entries, IOVEC_WEIGHTS_LENGTH %llu\n", kFile,
                             na, nl);
                return kxn::kCApiFailure;
            }
            r.named_addresses = static_cast<const unsigned long long *>(as_ptr(named_addresses->address));
            r.named_lengths = static_cast<const unsigned long long *>(as_ptr(named_lengths->address));
            r.n_named = static_cast<uint32_t>(na);
        }
        if (!shared_weights.empty()) r.shared_weights = &shared_weights;

        const std::uint8_t status = restore(r, graph);
        if (status != 0) return sign_extend(status);
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(*graph);
        if (g == nullptr) return kxn::kCApiFailure;
        if (spill_fill != nullptr) {
            const int rc = g->set_shared_spillfill(kxn::far_vm_ptr_tmpl_t<unsigned long>{spill_fill->address},
                                                   static_cast<unsigned>(spill_fill->length));
            if (rc != 0) return rc;
        }
        if (mc_shared != nullptr) {
            return g->set_mc_shared_buffer(kxn::far_vm_ptr_tmpl_t<unsigned long>{mc_shared->address},
                                           static_cast<unsigned>(mc_shared->length));
        }
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_validate_pickle(uint64_t /*env*/, const PickleValidationInfo *target, const uint8_t *buf,
                                           uint32_t len) {
    try {
        if (target == nullptr) return kxn::kPickleInvalid;
        return kxn::validate_pickle(*target, buf, len);
    } catch (const std::exception &e) {
        // A barrel without a usable content record.
        NN_LOG_ERROR("%s:2541::ERROR:%s\n", kFile, e.what());
    } catch (...) {
    }
    return kxn::kPickleInvalid;
}

NYRA_EXPORT int kestrel_nn_delete(uint64_t /*env*/, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        kxn::GraphDirectory &directory = kxn::graph_directory();
        if (graph == 0) return directory.delete_all();
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) return kxn::kCApiFailure;
        return directory.delete_graph(static_cast<uint32_t>(g->get_graph_id()));
    });
}

NYRA_EXPORT int kestrel_nn_get_graph_from_id(uint64_t /*env*/, uint32_t *graph, uint32_t id) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        if (graph == nullptr) return kxn::kCApiFailure;
        if (dynamic_cast<Graph *>(kxn::c_api_find_graph(id).get()) == nullptr) {
            NN_LOG_ERROR("%s:404::ERROR:Can't find graph id %zu\n", kFile, static_cast<std::size_t>(id));
            return kxn::kCApiFailure;
        }
        *graph = id;
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_get_id_from_graph(uint64_t /*env*/, uint32_t *id, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) {
            NN_LOG_ERROR("%s:415::ERROR:No graph specified.\n", kFile);
            return kxn::kCApiFailure;
        }
        if (id == nullptr) return kxn::kCApiFailure;
        *id = static_cast<uint32_t>(g->get_graph_id());
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_trigger_graph_init_abort(uint64_t /*env*/, uint32_t id) {
    return kxn::c_api_guarded(__func__, kxn::kStatusOk, [&]() -> int {
        kxn::graph_directory().trigger_init_abort(id);
        return 0;
    });
}

NYRA_EXPORT int kestrel_nn_trigger_graph_abort(uint64_t /*env*/, uint32_t graph) {
    return kxn::c_api_guarded(__func__, kxn::kCApiFailure, [&]() -> int {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) {
            NN_LOG_ERROR("%s:1878::ERROR:No graph specified.\n", kFile);
            return kxn::kCApiFailure;
        }
        if (g->trigger_cached_acquire_cancel() != 0) {
            NN_LOG_ERROR("%s:1881::ERROR:Graph failed to trigger KAP cached acquire cancellation due to an API error "
                         "or unsupport\n",
                         kFile);
        } else {
            NN_LOG(3, "%s:1883:KAP cached acquire cancellation triggered\n", kFile);
        }
        g->trigger_abort();
        NN_LOG(3, "%s:1886:Graph abort in KesNN triggered\n", kFile);
        return 0;
    });
}

NYRA_EXPORT void kestrel_nn_get_defs_for_inputs(uint64_t /*env*/, uint32_t graph, kestrel_nn_iodef *out) {
    kxn::c_api_guarded(__func__, [&] {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) {
            NN_LOG_ERROR("%s:613::ERROR:No graph specified.\n", kFile);
            return;
        }
        std::vector<OutputDef> defs;
        g->get_defs_for_inputs(defs);
        if (out != nullptr) convert_defs(defs, out);
    });
}

NYRA_EXPORT void kestrel_nn_get_defs_for_outputs(uint64_t /*env*/, uint32_t graph, kestrel_nn_iodef *out) {
    kxn::c_api_guarded(__func__, [&] {
        const std::shared_ptr<KestrelNNGraph> g = kxn::c_api_find_graph(graph);
        if (g == nullptr) {
            NN_LOG_ERROR("%s:627::ERROR:No graph specified.\n", kFile);
            return;
        }
        std::vector<OutputDef> defs;
        g->get_defs_for_outputs(defs);
        if (out != nullptr) convert_defs(defs, out);
    });
}

} // extern "C"

namespace {

Tensor *graph_io_tensor(const char *entry, unsigned int graph, int index, bool input) {
    return kxn::c_api_guarded(entry, static_cast<Tensor *>(nullptr), [&]() -> Tensor * {
        const std::shared_ptr<KestrelNNGraph> g = graph != 0 ? kxn::c_api_find_graph(graph) : nullptr;
        if (g == nullptr) {
            if (input)
                NN_LOG_ERROR("%s:571::ERROR:No graph specified.\n", kFile);
            else
                NN_LOG_ERROR("%s:582::ERROR:No graph specified.\n", kFile);
            return nullptr;
        }
        return g->get_input_output_tensor(index, input);
    });
}

} // namespace

NYRA_EXPORT Tensor *kestrel_nn_get_input_tensor(unsigned int graph, int index) {
    return graph_io_tensor(__func__, graph, index, true);
}

NYRA_EXPORT Tensor *kestrel_nn_get_output_tensor(unsigned int graph, int index) {
    return graph_io_tensor(__func__, graph, index, false);
}
