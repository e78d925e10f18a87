#include "host/crm.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace host {
namespace {

constexpr unsigned kAttrMagic = 0x43524d41u; // marks an initialised attribute record

struct Context {
    bool cache_mode = false;
    unsigned size = 0;
    unsigned page_size = 0;
    ComputeResReleaseCb callback = nullptr;
    void *callback_arg = nullptr;
    bool release_requested = false;
};

// A release callback to call once the manager's lock is dropped.
struct PendingCallback {
    ComputeResReleaseCb fn = nullptr;
    unsigned context_id = 0;
    void *arg = nullptr;
    void run() const {
        if (fn) fn(context_id, arg);
    }
};

struct Manager {
    std::mutex lock;
    std::condition_variable changed;
    std::map<unsigned, Context> contexts;
    std::deque<unsigned> waiters; // contexts waiting for the VTCM, first come first served
    unsigned holder = 0;
    unsigned teml_owner = 0;
    unsigned next_context = 1;
    CrmRecord record;
    unsigned char *region = nullptr;
    unsigned region_size = 0;

    void ensure_region() {
        if (region) return;
        region_size = crm_settings().vtcm_size;
        const std::size_t bytes = (static_cast<std::size_t>(region_size) + 4095u) & ~std::size_t{4095u};
        region = static_cast<unsigned char *>(std::aligned_alloc(4096, bytes == 0 ? 4096 : bytes));
        std::memset(region, 0, bytes == 0 ? 4096 : bytes);
    }

    // Asks the holder to let go; the caller runs the returned callback after unlocking.
    PendingCallback ask_holder_to_release() {
        auto it = contexts.find(holder);
        if (it == contexts.end()) return {};
        it->second.release_requested = true;
        if (!it->second.callback) return {};
        ++record.release_callbacks;
        return {it->second.callback, holder, it->second.callback_arg};
    }

    // The holder has let go: the first waiter, if any, holds the VTCM now and is itself asked to release
    // when others still wait.
    PendingCallback hand_over() {
        holder = 0;
        if (waiters.empty()) return {};
        holder = waiters.front();
        waiters.pop_front();
        contexts[holder].release_requested = false;
        changed.notify_all();
        return waiters.empty() ? PendingCallback{} : ask_holder_to_release();
    }

    // Waits (lock held) until context_id holds the VTCM or the timeout passes.
    int wait_to_hold(std::unique_lock<std::mutex> &guard, unsigned context_id, unsigned timeout_us) {
        if (holder == context_id) return 0;
        // A grant of no bytes uses none of the region: it takes no turn and never makes another wait.
        const auto it = contexts.find(context_id);
        if (it != contexts.end() && it->second.size == 0) return 0;
        if (holder == 0 && waiters.empty()) {
            holder = context_id;
            (it != contexts.end() ? it->second : contexts[context_id]).release_requested = false;
            return 0;
        }
        waiters.push_back(context_id);
        PendingCallback ask = ask_holder_to_release();
        guard.unlock();
        ask.run();
        guard.lock();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout_us);
        while (holder != context_id && contexts.count(context_id)) {
            if (changed.wait_until(guard, deadline) == std::cv_status::timeout) break;
        }
        if (holder == context_id) return 0;
        waiters.erase(std::remove(waiters.begin(), waiters.end(), context_id), waiters.end());
        if (!contexts.count(context_id)) return kCrmErrBadContext;
        if (holder == 0 && !waiters.empty()) {
            PendingCallback next = hand_over();
            guard.unlock();
            next.run();
            guard.lock();
        }
        return kCrmErrTimeout;
    }
};

Manager &mgr() {
    static Manager *m = new Manager; // lives to the end of the process, past static destructors
    return *m;
}

void fill_layout(ComputeResVtcmPage *layout, unsigned size) {
    const CrmSettings &s = crm_settings();
    if (s.layout.page_list_len > 0) {
        *layout = s.layout;
        layout->page_list_len = std::min(layout->page_list_len, 8u);
        return;
    }
    std::memset(layout, 0, sizeof *layout);
    layout->block_size = size;
    layout->page_list_len = 1;
    layout->page_list[0] = {size, 1};
}

int query_vtcm(unsigned app_id, unsigned *total_size, ComputeResVtcmPage *total_layout, unsigned *avail_size,
               ComputeResVtcmPage *avail_layout) {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    ++m.record.query_calls;
    if (app_id != 0) return kCrmErrBadArgs;
    m.ensure_region();
    const bool exclusive = m.holder != 0 && !m.contexts[m.holder].cache_mode;
    if (total_size) *total_size = m.region_size;
    if (total_layout) fill_layout(total_layout, m.region_size);
    if (avail_size) *avail_size = exclusive ? 0 : m.region_size;
    if (avail_layout) {
        fill_layout(avail_layout, m.region_size);
        if (exclusive) avail_layout->page_list_len = 0;
    }
    return 0;
}

int attr_init(ComputeResAttr *attr) {
    if (!attr) return kCrmErrBadArgs;
    std::memset(attr, 0, sizeof *attr);
    attr->magic = kAttrMagic;
    return 0;
}

int attr_set_cache_mode(ComputeResAttr *attr, unsigned mode) {
    if (!attr || attr->magic != kAttrMagic) return kCrmErrBadArgs;
    attr->cache_mode = mode;
    return 0;
}

int attr_set_vtcm_param_v2(ComputeResAttr *attr, unsigned size, unsigned page_size, unsigned min_size) {
    if (!attr || attr->magic != kAttrMagic) return kCrmErrBadArgs;
    attr->vtcm_size = size;
    attr->vtcm_page_size = page_size;
    attr->vtcm_min_size = min_size;
    return 0;
}

int attr_set_teml_param(ComputeResAttr *attr, unsigned teml) {
    if (!attr || attr->magic != kAttrMagic) return kCrmErrBadArgs;
    attr->teml = teml;
    return 0;
}

int attr_set_release_callback(ComputeResAttr *attr, ComputeResReleaseCb callback, void *arg) {
    if (!attr || attr->magic != kAttrMagic) return kCrmErrBadArgs;
    attr->release_callback = callback;
    attr->release_arg = arg;
    return 0;
}

unsigned acquire(ComputeResAttr *attr, unsigned timeout_us) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    ++m.record.acquire_calls;
    if (attr) m.record.last_acquire_attr = *attr;
    m.record.last_acquire_timeout_us = timeout_us;
    if (!attr || attr->magic != kAttrMagic) return 0;
    m.ensure_region();
    if (attr->vtcm_size > m.region_size || attr->vtcm_min_size > attr->vtcm_size) return 0;

    const unsigned id = m.next_context++;
    Context &c = m.contexts[id];
    c.cache_mode = attr->cache_mode != 0;
    c.size = attr->vtcm_size;
    c.page_size = attr->vtcm_page_size;
    c.callback = attr->release_callback;
    c.callback_arg = attr->release_arg;
    if (!c.cache_mode && m.wait_to_hold(guard, id, timeout_us) != 0) {
        m.contexts.erase(id);
        return 0;
    }
    attr->context_id = id;
    return id;
}

int attr_get_vtcm_ptr_v2(ComputeResAttr *attr, void **address, unsigned *size) {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    if (!attr || attr->magic != kAttrMagic) return kCrmErrBadArgs;
    auto it = m.contexts.find(attr->context_id);
    if (it == m.contexts.end()) return kCrmErrBadContext;
    if (address) *address = m.region;
    if (size) *size = it->second.size;
    return 0;
}

int release(unsigned context_id) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    ++m.record.release_calls;
    m.record.last_release_context = context_id;
    if (!m.contexts.count(context_id)) return kCrmErrBadContext;
    PendingCallback next;
    if (m.holder == context_id) next = m.hand_over();
    m.waiters.erase(std::remove(m.waiters.begin(), m.waiters.end(), context_id), m.waiters.end());
    if (m.teml_owner == context_id) m.teml_owner = 0;
    m.contexts.erase(context_id);
    m.changed.notify_all();
    guard.unlock();
    next.run();
    return 0;
}

int acquire_cached(unsigned context_id, unsigned timeout_us) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    ++m.record.acquire_cached_calls;
    m.record.last_cached_timeout_us = timeout_us;
    auto it = m.contexts.find(context_id);
    if (it == m.contexts.end() || !it->second.cache_mode) return kCrmErrBadContext;
    return m.wait_to_hold(guard, context_id, timeout_us);
}

int release_cached(unsigned context_id) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    ++m.record.release_cached_calls;
    auto it = m.contexts.find(context_id);
    if (it == m.contexts.end() || !it->second.cache_mode) return kCrmErrBadContext;
    if (it->second.size == 0) return 0; // its turns held nothing to give back
    if (m.holder != context_id) return kCrmErrNotHeld;
    it->second.release_requested = false;
    PendingCallback next = m.hand_over();
    guard.unlock();
    next.run();
    return 0;
}

int check_release_request(unsigned context_id) {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    auto it = m.contexts.find(context_id);
    return it != m.contexts.end() && it->second.release_requested ? 1 : 0;
}

int teml_lock(unsigned context_id) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    if (!m.contexts.count(context_id)) return kCrmErrBadContext;
    if (m.teml_owner == context_id) return kCrmErrBadArgs; // would wait for itself
    if (m.teml_owner != 0) {
        m.changed.wait(guard, [&] { return m.teml_owner == 0 || !m.contexts.count(context_id); });
        if (!m.contexts.count(context_id)) return kCrmErrBadContext;
    }
    m.teml_owner = context_id;
    return 0;
}

int teml_unlock(unsigned context_id) {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    if (m.teml_owner != context_id || context_id == 0) return kCrmErrNotHeld;
    m.teml_owner = 0;
    m.changed.notify_all();
    return 0;
}

} // namespace

CrmSettings &crm_settings() {
    static CrmSettings s = [] {
        CrmSettings init;
        if (const char *text = std::getenv("NYRA_HOST_VTCM_SIZE"); text && *text) {
            char *end = nullptr;
            const unsigned long long v = std::strtoull(text, &end, 0);
            if (end && *end == '\0' && v > 0 && v <= 0x80000000ull) init.vtcm_size = static_cast<unsigned>(v);
        }
        return init;
    }();
    return s;
}

CrmRecord &crm_record() {
    return mgr().record;
}

void *crm_vtcm_base() {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    m.ensure_region();
    return m.region;
}

unsigned crm_vtcm_size() {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    m.ensure_region();
    return m.region_size;
}

unsigned crm_holder() {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.holder;
}

bool crm_request_release(unsigned context_id) {
    Manager &m = mgr();
    std::unique_lock<std::mutex> guard(m.lock);
    if (context_id == 0 || m.holder != context_id) return false;
    PendingCallback ask = m.ask_holder_to_release();
    guard.unlock();
    ask.run();
    return true;
}

unsigned crm_teml_owner() {
    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    return m.teml_owner;
}

void crm_reset() {
    compute_resource_query_VTCM = query_vtcm;
    compute_resource_attr_init = attr_init;
    compute_resource_attr_set_cache_mode = attr_set_cache_mode;
    compute_resource_attr_set_vtcm_param_v2 = attr_set_vtcm_param_v2;
    compute_resource_attr_set_teml_param = attr_set_teml_param;
    compute_resource_attr_set_release_callback = attr_set_release_callback;
    compute_resource_acquire = acquire;
    compute_resource_attr_get_vtcm_ptr_v2 = attr_get_vtcm_ptr_v2;
    compute_resource_release = release;
    compute_resource_acquire_cached = acquire_cached;
    compute_resource_release_cached = release_cached;
    compute_resource_check_release_request = check_release_request;
    compute_resource_teml_lock = teml_lock;
    compute_resource_teml_unlock = teml_unlock;

    Manager &m = mgr();
    std::lock_guard<std::mutex> guard(m.lock);
    m.contexts.clear();
    m.waiters.clear();
    m.holder = 0;
    m.teml_owner = 0;
    m.record = CrmRecord{};
    m.changed.notify_all();
}

} // namespace host

int (*compute_resource_query_VTCM)(unsigned, unsigned *, ComputeResVtcmPage *, unsigned *,
                                   ComputeResVtcmPage *) = host::query_vtcm;
int (*compute_resource_attr_init)(ComputeResAttr *) = host::attr_init;
int (*compute_resource_attr_set_cache_mode)(ComputeResAttr *, unsigned) = host::attr_set_cache_mode;
int (*compute_resource_attr_set_vtcm_param_v2)(ComputeResAttr *, unsigned, unsigned,
                                               unsigned) = host::attr_set_vtcm_param_v2;
int (*compute_resource_attr_set_teml_param)(ComputeResAttr *, unsigned) = host::attr_set_teml_param;
int (*compute_resource_attr_set_release_callback)(ComputeResAttr *, ComputeResReleaseCb,
                                                  void *) = host::attr_set_release_callback;
unsigned (*compute_resource_acquire)(ComputeResAttr *, unsigned) = host::acquire;
int (*compute_resource_attr_get_vtcm_ptr_v2)(ComputeResAttr *, void **, unsigned *) = host::attr_get_vtcm_ptr_v2;
int (*compute_resource_release)(unsigned) = host::release;
int (*compute_resource_acquire_cached)(unsigned, unsigned) = host::acquire_cached;
int (*compute_resource_release_cached)(unsigned) = host::release_cached;
int (*compute_resource_check_release_request)(unsigned) = host::check_release_request;
int (*compute_resource_teml_lock)(unsigned) = host::teml_lock;
int (*compute_resource_teml_unlock)(unsigned) = host::teml_unlock;
