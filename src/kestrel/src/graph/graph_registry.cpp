// The graph registry: ids, the graphs under them, init-abort flags, and the choice of this core's pickle
// in a multi-core serialized graph.

#include "kxn/graph_registry.h"

#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "kxn/deserz.h"
#include "kxn/log.h"
#include "kxn/mc_metadata.h"
#include "kxn/pickle_header.h"
#include "kxn/status.h"

namespace {

// Keeps the graphs under 32-bit ids, and their init-abort flags in a second map with its own
// mutex. A graph enters through init_graph, or through deserialize_graph, which narrows the input
// to this core's pickle, builds the graph and stores it only after all checks pass. An id can be
// present with a null graph, which means it is reserved. The find methods return raw pointers that
// do not keep a graph alive, while the pin methods return shared ones that do.
constexpr const char *kFile = "graph_registry";
constexpr int kMalformed = kxn::kStatusMalformed;

// Holds an nn_mutex for a scope, so early returns and exceptions release it too. Copying is
// disabled because a copy would unlock the same mutex a second time.
class Lock {
public:
    explicit Lock(nn_mutex &m) : m_(m) { nn_mutex_lock(&m_); }
    ~Lock() { nn_mutex_unlock(&m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    nn_mutex &m_;
};

// Reads the word at index i, so index 2 covers bytes 8 to 11. memcpy allows a buffer of any
// alignment; the caller must have checked that the word lies inside it.
std::uint32_t word_at(const void *p, std::size_t i) {
    std::uint32_t w;
    std::memcpy(&w, static_cast<const unsigned char *>(p) + 4 * i, 4);
    return w;
}

// A map whose last entry goes gives its buckets back.
template <typename Map> void erase_and_shrink(Map &m, std::uint32_t id) {
    m.erase(id);
    if (m.empty()) Map().swap(m);
}

// Set while g_registry lives; trivially destructible, so it can be read during and after static destruction.
bool g_registry_open = false;
GraphIdRegistry g_registry;

} // namespace

namespace kxn {
GraphIdRegistry &graph_id_registry() {
    return g_registry;
}
bool graph_registry_open() {
    return g_registry_open;
}
} // namespace kxn

GraphIdRegistry::GraphIdRegistry() {
    // The flag describes the global registry only, so other instances leave it alone. It has a
    // constant initializer, so no later static initialization resets it.
    if (this == &g_registry) g_registry_open = true;
}

GraphIdRegistry::~GraphIdRegistry() {
    // A destructor's body runs before the members are destroyed, so graphs that die with the map
    // already see the registry as closed.
    if (this == &g_registry) g_registry_open = false;
}

// Takes the registry mutex itself, so callers run it before they enter a locked section of their
// own.
void GraphIdRegistry::init_once(bool deserializing) {
    Lock lock(registry_mutex_);
    Graph::init_once(deserializing);
}

// --- ids ---

std::uint32_t GraphIdRegistry::allocate_ids(unsigned n) {
    if (n > kMaxReservation) {
        NN_LOG_ERROR("%s:509::ERROR:Cannot reserve %u graph ids\n", kFile, n);
        return 0;
    }
    // A request for 0 ids looks for one free id but reserves nothing, since the loop that fills
    // the map runs to n. Only the advanced counter keeps that id from being offered again soon.
    const std::uint64_t run = n == 0 ? 1 : n;
    Lock lock(registry_mutex_);
    // Every candidate tried advances the counter by one; a reservation takes a run of ids that are all
    // free, so that it never replaces a graph. Ids wrap past 0xffffffff to 1; 0 is never handed out.
    for (std::uint64_t tries = 0; tries <= std::numeric_limits<std::uint32_t>::max(); ++tries) {
        const std::uint32_t candidate = next_id_++;
        if (candidate == 0) continue;
        // A run may not cross the top of the range: candidate 0xfffffffe with a run of 3 would end
        // at 0x100000000 and is passed over. The sum is made in 64 bits so that it cannot wrap.
        if (std::uint64_t(candidate) + run - 1 > std::numeric_limits<std::uint32_t>::max()) continue;
        bool free = true;
        for (std::uint64_t k = 0; free && k < run && !graphs_.empty(); ++k)
            free = graphs_.count(static_cast<std::uint32_t>(candidate + k)) == 0;
        if (!free) continue;
        // Null graphs hold the ids until store fills them. The lock covers both search and
        // reservation, so two callers cannot get the same run.
        for (std::uint64_t k = 0; k < n; ++k)
            graphs_.emplace(static_cast<std::uint32_t>(candidate + k), nullptr);
        // Only the first id gets a flag entry; the others read as not aborted because
        // init_abort_triggered treats a missing entry that way. This takes the status mutex while
        // the registry mutex is held, so the two must never be taken in the opposite order.
        set_default_init_status(candidate);
        return candidate;
    }
    NN_LOG_ERROR("%s:509::ERROR:Cannot reserve %u graph ids\n", kFile, n);
    return 0;
}

// Differs from get_avail_id in running the one-time setup first.
std::uint32_t GraphIdRegistry::reserve_ids(unsigned n) {
    init_once(false);
    return allocate_ids(n);
}

std::uint32_t GraphIdRegistry::get_avail_id(unsigned n) {
    return allocate_ids(n);
}

// --- init-abort flags ---

void GraphIdRegistry::set_default_init_status(unsigned long id) {
    NN_LOG(3, "%s:531:[DefaultInitStatus] Graph %lu set to default init state\n", kFile, id);
    Lock lock(status_mutex_);
    init_abort_flags_[static_cast<std::uint32_t>(id)] = 0;
}

void GraphIdRegistry::trigger_init_abort(unsigned long id) {
    NN_LOG(3, "%s:524:[InitAbort] Init Abort triggered for %lu\n", kFile, id);
    Lock lock(status_mutex_);
    // Creates the entry when there is none, so an abort can be requested before a graph exists
    // under the id.
    init_abort_flags_[static_cast<std::uint32_t>(id)] = 1;
}

bool GraphIdRegistry::init_abort_triggered(unsigned long id) {
    Lock lock(status_mutex_);
    // A look-up only: an entry made here would outlive a graph whose restore fails, one per failure.
    const auto it = init_abort_flags_.find(static_cast<std::uint32_t>(id));
    return it != init_abort_flags_.end() && it->second == 1;
}

// --- graphs ---

std::shared_ptr<KestrelNNGraph> GraphIdRegistry::store(std::uint32_t id, std::shared_ptr<KestrelNNGraph> g) {
    Lock lock(registry_mutex_);
    std::shared_ptr<KestrelNNGraph> &slot = graphs_[id];
    // After the swap g holds the former graph, or null if the id was new or reserved. Returning it
    // means a replaced graph is destroyed by the caller, after the lock is released.
    std::swap(slot, g);
    return g;
}

std::pair<KestrelNNGraph *, std::uint8_t> GraphIdRegistry::init_graph(KestrelNNEnv &env, unsigned long id,
                                                                      const optionpair *opts, unsigned n_opts) {
    init_once(false);
    // An id of 0 asks for a fresh one, and 0 coming back means none could be reserved.
    if (id == 0) id = allocate_ids(1);
    if (id == 0) return {nullptr, kxn::kStatusFailed};
    auto g = std::make_unique<GraphPrepare>(env, id, opts, n_opts);
    KestrelNNGraph *p = g.get();
    store(static_cast<std::uint32_t>(id), std::move(g));
    return {p, 0};
}

std::pair<KestrelNNGraph *, std::uint8_t> GraphIdRegistry::deserialize_graph(
    KestrelNNEnv &env, unsigned long id, const void *buffer, std::size_t size, const optionpair *opts, unsigned n_opts,
    const kxn::far_vm_ptr_tmpl_t<unsigned long> &params_weights, unsigned params_weights_size,
    const kestrel_nn_wide_iovec_t &weights, bool single_buf, const unsigned long long *weight_names,
    const unsigned long long *weight_bufs, unsigned n_weight_bufs, const void *mc_metadata,
    std::size_t mc_metadata_size, const kestrel_nn_wide_iovec_t &vtcm_backup,
    std::vector<const kestrel_nn_wide_iovec_t *> *weight_iovecs) {
    init_once(true);
    // The reader addresses its stream with 32-bit lengths.
    if (size <= 8 || size > std::numeric_limits<unsigned>::max()) {
        NN_LOG_ERROR("%s:404::ERROR:Invalid input buffer.\n", kFile);
        return {nullptr, kMalformed};
    }
    try {
        kxn::McEntries entries;
        // buffer and size are changed by the call: for a barrel they come back describing this
        // core's blob inside the caller's data.
        const int sel = select_core_pickle(env, buffer, size, mc_metadata, mc_metadata_size, entries);
        if (sel != 0) {
            NN_LOG_ERROR("%s:412::ERROR:Error while deserializing multicore barrel/pickle.\n", kFile);
            return {nullptr, static_cast<std::uint8_t>(sel)};
        }
        // Decided only after the pickle has been selected, so input refused there uses up no id.
        const bool new_id = id == 0;
        if (new_id) id = allocate_ids(1);
        if (id == 0) return {nullptr, kxn::kStatusFailed};
        // An id taken for this restore alone goes back when the restore fails; a caller's stays reserved.
        struct Release {
            GraphIdRegistry &r;
            std::uint32_t id;
            bool armed;
            ~Release() {
                if (armed) r.delete_graph(id);
            }
        } release{*this, static_cast<std::uint32_t>(id), new_id};

        kxn::Deserializer d(static_cast<const char *>(buffer), static_cast<unsigned>(size), nullptr);
        // Declared after the release guard and therefore destroyed before it: on failure the
        // unfinished graph goes while its id is still reserved.
        auto g =
            std::make_unique<Graph>(env, id, d, entries, opts, n_opts, params_weights, params_weights_size, weights,
                                    single_buf, weight_names, weight_bufs, n_weight_bufs, vtcm_backup, weight_iovecs);
        // Some failures do not arrive as exceptions: the reader keeps its error in pending_error
        // and the graph keeps its own in its status, so both are tested before the graph is
        // stored.
        if (d.pending_error != nullptr) {
            NN_LOG_ERROR("%s:425::ERROR:Deserialize error: %s\n", kFile, d.pending_error);
            return {nullptr, kMalformed};
        }
        // Only the low byte counts as an error: 0x100 passes, while 0x203 is returned as 3.
        if ((g->get_status() & 0xFF) != 0) return {nullptr, static_cast<std::uint8_t>(g->get_status())};
        KestrelNNGraph *p = g.get();
        // From here on the id belongs to the stored graph. On any earlier exit the guard calls
        // delete_graph, which drops both the reservation and the abort flag.
        release.armed = false;
        store(static_cast<std::uint32_t>(id), std::move(g));
        return {p, 0};
    } catch (const std::exception &e) {
        NN_LOG_ERROR("%s:436::ERROR:%s\n", kFile, e.what());
        return {nullptr, kMalformed};
    }
}

// Narrows buffer and size to the pickle of this core and loads the multicore metadata if there is
// any. Input without the barrel magic stays as it is, and its core count is checked only when it
// is a pickle that came with metadata. Returns 0 to go on, 1 when the graph has no part for this
// core, or a failure status.
int GraphIdRegistry::select_core_pickle(KestrelNNEnv &env, const void *&buffer, std::size_t &size,
                                        const void *mc_metadata, std::size_t mc_metadata_size,
                                        kxn::McEntries &entries) {
    if (buffer == nullptr) {
        NN_LOG_ERROR("%s:325::ERROR:The barrel/pickle data buffer is null.\n", kFile);
        return kxn::kStatusFailed;
    }
    const std::uint32_t core = env.get_core_id();
    const std::uint32_t magic = size >= 4 ? word_at(buffer, 0) : 0;
    if (magic != kxn::BARREL_MAGIC) {
        if (mc_metadata == nullptr || magic != kxn::PICKLE_MAGIC) return 0;
        if (kxn::load_mc_metadata(entries, mc_metadata, mc_metadata_size) != 0) {
            NN_LOG_ERROR("%s:356::ERROR:Failed loading multicore metadata during deserialization\n", kFile);
            return kxn::kStatusMcMetadataFailed;
        }
        NN_LOG(3, "%s:362:Core %d: Pickle. %zu metadata items.  Pickle: %p (%zu bytes)\n", kFile,
               static_cast<int>(core), entries.size(), buffer, size);
    } else {
        // Thrown rather than returned; deserialize_graph catches it and reports kStatusMalformed.
        if (size <= 31) throw std::runtime_error("Unable to get content record from barrel.");
        // Word 1 of the content record: the number of blobs.
        const std::uint32_t blobs = barrel_content_mode(buffer, size);
        // A barrel with several blobs must carry metadata. Otherwise the entries are emptied,
        // which later skips the core count check.
        if (blobs > 1) {
            const auto [meta, meta_size] = kxn::find_mc_metadata_blob(buffer, size);
            bool loaded = false;
            if (meta == nullptr) {
                NN_LOG_ERROR("%s:270::ERROR:cannot locate multicore metadata blob\n", kFile);
            } else if (kxn::load_mc_metadata(entries, meta, meta_size) != 0) {
                NN_LOG_ERROR("%s:277::ERROR:Failed loading multicore metadata from barrel during deserialization\n",
                             kFile);
            } else {
                loaded = true;
            }
            if (!loaded) {
                NN_LOG_ERROR("%s:336::ERROR:Failed loading multicore metadata during deserialization\n", kFile);
                return kxn::kStatusMcMetadataFailed;
            }
        } else {
            entries.clear();
        }

        // Core c has its blob at 0x10000 times c + 1, plus 1 when the barrel has exactly one blob:
        // core 2 of several looks for 0x30000, and core 0 of a single-blob barrel for 0x10001.
        const std::uint64_t blob_id = 0x10000ull + (std::uint64_t(core) << 16) + (blobs == 1 ? 1 : 0);
        const void *blob = nullptr;
        // Ids beyond 24 bits are not looked up: core 255 would need 0x1000000, which counts as not
        // found.
        const std::uint64_t blob_size =
            blob_id <= 0xFFFFFF ? barrel_find_content_record(buffer, size, static_cast<std::uint32_t>(blob_id), &blob)
                                : 0;
        if (blob_size == 0) {
            NN_LOG_ERROR("%s:307::ERROR:Cannot locate subpickle blob_id = 0x%X\n", kFile,
                         static_cast<unsigned>(blob_id));
            buffer = nullptr;
            size = 0;
            return kxn::kStatusFailed;
        }
        NN_LOG(11, "%s:312:Deserializing element %d (size=%zd) of a multipickle.\n", kFile, static_cast<int>(blob_id),
               static_cast<std::size_t>(blob_size));
        if (blob == nullptr) return kxn::kStatusFailed;
        buffer = blob;
        size = static_cast<std::size_t>(blob_size);
        NN_LOG(3, "%s:350:Core %d: Barrel. %zu metadata items. Pickle: %p (%zu bytes)\n", kFile, static_cast<int>(core),
               entries.size(), buffer, size);
        if (entries.empty()) return 0;
    }

    const std::size_t cores = kxn::mc_metadata_num_cores(entries);
    if (cores > env.get_num_cores()) {
        NN_LOG_ERROR("%s:369::ERROR:Failed due to deserializing a graph with number of cores greater than available "
                     "number of cores.\n",
                     kFile);
        return kxn::kStatusFailed;
    }
    // Core ids start at 0, so a graph made for two cores is restored on cores 0 and 1. On core 2
    // the result is 1, and deserialize_graph returns no graph.
    if (cores > core) return 0;
    NN_LOG(1, "%s:377:WARNING:Skipping deserialization as number of cores in barrel is less than core ID.\n", kFile);
    return 1;
}

// The id is range-checked before it is narrowed, or a 64-bit 0x100000001 would find graph 1. A
// reserved id also gives null, but without the log line. The pointer is unprotected once the lock
// is gone, so use pin where the graph may be deleted meanwhile.
KestrelNNGraph *GraphIdRegistry::find(unsigned long id) {
    Lock lock(registry_mutex_);
    const auto it =
        id <= std::numeric_limits<std::uint32_t>::max() ? graphs_.find(static_cast<std::uint32_t>(id)) : graphs_.end();
    if (it == graphs_.end()) {
        NN_LOG(11, "%s:483:graph %lu not found\n", kFile, id);
        return nullptr;
    }
    return it->second.get();
}

// Null can mean an unknown id, a reserved one, or a graph of another type.
Graph *GraphIdRegistry::find_graph(unsigned long id) {
    return dynamic_cast<Graph *>(find(id));
}

// The shared pointer is copied under the lock, so the graph outlives a later delete_graph for as
// long as the caller holds it.
std::shared_ptr<KestrelNNGraph> GraphIdRegistry::pin(unsigned long id) {
    if (id > std::numeric_limits<std::uint32_t>::max()) return nullptr;
    Lock lock(registry_mutex_);
    const auto it = graphs_.find(static_cast<std::uint32_t>(id));
    return it != graphs_.end() ? it->second : nullptr;
}

std::shared_ptr<Graph> GraphIdRegistry::pin_graph(unsigned long id) {
    return std::dynamic_pointer_cast<Graph>(pin(id));
}

GraphPrepare *GraphIdRegistry::find_graph_prepare(unsigned long id) {
    return dynamic_cast<GraphPrepare *>(find(id));
}

std::vector<Graph *> GraphIdRegistry::all_graphs() {
    Lock lock(registry_mutex_);
    std::vector<Graph *> out;
    // Reserved ids drop out here too, since a dynamic_cast of null gives null.
    for (auto &[id, g] : graphs_)
        if (auto *p = dynamic_cast<Graph *>(g.get())) out.push_back(p);
    return out;
}

// Takes the id from the graph, then confirms that the registry holds this very object under it;
// otherwise the result is 0, which is no valid id. The graph must still be alive, because it is
// read before the lookup.
std::uint32_t GraphIdRegistry::handle_of(const KestrelNNGraph *graph) {
    if (graph == nullptr) return 0;
    Lock lock(registry_mutex_);
    const auto id = static_cast<std::uint32_t>(graph->get_graph_id());
    const auto it = graphs_.find(id);
    return it != graphs_.end() && it->second.get() == graph ? id : 0;
}

int GraphIdRegistry::delete_graph(unsigned long id) {
    if (id > std::numeric_limits<std::uint32_t>::max()) return -1;
    const auto key = static_cast<std::uint32_t>(id);
    {
        // The flag goes even when no graph is found. This lock ends with its block, before the
        // registry mutex is taken, which keeps to the lock order of allocate_ids.
        Lock lock(status_mutex_);
        erase_and_shrink(init_abort_flags_, key);
    }
    // Destroyed outside the lock; callers still holding the graph keep it until they are done.
    std::shared_ptr<KestrelNNGraph> gone;
    {
        Lock lock(registry_mutex_);
        const auto it = graphs_.find(key);
        if (it == graphs_.end()) return -1;
        // A reserved id holds null here and still counts as deleted, so the call returns 0 for it.
        gone = std::move(it->second);
        erase_and_shrink(graphs_, key);
    }
    return 0;
}

int GraphIdRegistry::delete_all() {
    {
        Lock lock(status_mutex_);
        FlagMap().swap(init_abort_flags_);
    }
    // Receives all graphs under the lock and destroys them when the function returns, after the
    // lock is gone. next_id_ is not reset, so new ids continue from where they were.
    GraphMap gone;
    {
        Lock lock(registry_mutex_);
        gone.swap(graphs_);
    }
    return 0;
}

// Reserved ids count as content, so a registry holding only reservations is not empty.
bool GraphIdRegistry::empty() {
    Lock lock(registry_mutex_);
    return graphs_.empty();
}
