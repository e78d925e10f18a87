#ifndef HOST_CRM_H
#define HOST_CRM_H

// Host stand-in for the DSP's compute-resource manager: the one client at a time that may use VTCM and the
// matrix unit. The process has one VTCM region, allocated at first use with the size of the setting
// below. Grants in cache mode share that region: a context holds it between its cached acquire and
// cached release, and a client that wants it while another holds it asks the holder to release (the
// holder's release callback runs on the asking thread) and waits, in arrival order, until its timeout.
// A grant of no bytes (a graph without TCM tensors) holds none of the region: its acquires and releases,
// cached or not, succeed at once without taking a turn, and it is never asked to release.
//
// Every call may be absent on an older platform, so each is a function pointer the engine tests before
// use; tests may clear or replace one (host::crm_reset puts them all back).

#include <cstddef>
#include <cstdint>

// One page size of the VTCM and how many pages of it there are.
struct ComputeResVtcmPageDef {
    unsigned page_size;
    unsigned num_pages;
};

// A page layout: a block-size word, the number of valid entries, up to 8 entries.
struct ComputeResVtcmPage {
    unsigned block_size;
    unsigned page_list_len;
    ComputeResVtcmPageDef page_list[8];
};

// The attributes of one acquire. Callers treat it as opaque: initialise it, set what they want, acquire,
// then read the grant back from it.
struct ComputeResAttr {
    unsigned magic;
    unsigned cache_mode;
    unsigned vtcm_size;
    unsigned vtcm_page_size;
    unsigned vtcm_min_size;
    unsigned teml;
    int (*release_callback)(unsigned context_id, void *arg);
    void *release_arg;
    unsigned context_id; // set by a successful acquire
};

using ComputeResReleaseCb = int (*)(unsigned context_id, void *arg);

// 0 on success; fills the total and available size and page layouts (either may be null).
extern int (*compute_resource_query_VTCM)(unsigned app_id, unsigned *total_size, ComputeResVtcmPage *total_layout,
                                          unsigned *avail_size, ComputeResVtcmPage *avail_layout);
extern int (*compute_resource_attr_init)(ComputeResAttr *attr);
extern int (*compute_resource_attr_set_cache_mode)(ComputeResAttr *attr, unsigned mode);
extern int (*compute_resource_attr_set_vtcm_param_v2)(ComputeResAttr *attr, unsigned size, unsigned page_size,
                                                      unsigned min_size);
extern int (*compute_resource_attr_set_teml_param)(ComputeResAttr *attr, unsigned teml);
extern int (*compute_resource_attr_set_release_callback)(ComputeResAttr *attr, ComputeResReleaseCb callback, void *arg);
// A non-zero context id, or 0 when refused or timed out. A grant in cache mode is not held yet; one
// without cache mode is held from here until it is released.
extern unsigned (*compute_resource_acquire)(ComputeResAttr *attr, unsigned timeout_us);
// 0 with the granted VTCM address and size of the attribute record's grant.
extern int (*compute_resource_attr_get_vtcm_ptr_v2)(ComputeResAttr *attr, void **address, unsigned *size);
// Gives the grant up altogether; 0 on success.
extern int (*compute_resource_release)(unsigned context_id);
// 0 once the context holds the VTCM again (at once when it already does), an error after the timeout.
extern int (*compute_resource_acquire_cached)(unsigned context_id, unsigned timeout_us);
// 0 when the held VTCM was given back.
extern int (*compute_resource_release_cached)(unsigned context_id);
// 1 when another client (or a test) asked the context to release the VTCM, else 0.
extern int (*compute_resource_check_release_request)(unsigned context_id);
// The matrix unit's lock: 0 when the context locked (waiting while another holds it) or unlocked it.
extern int (*compute_resource_teml_lock)(unsigned context_id);
extern int (*compute_resource_teml_unlock)(unsigned context_id);

namespace host {

// Error results of the manager.
inline constexpr int kCrmErrBadContext = 0x1001; // no such context, or 0
inline constexpr int kCrmErrTimeout = 0x1002;    // the holder did not give the VTCM up in time
inline constexpr int kCrmErrNotHeld = 0x1003;    // the context does not hold what it gives back
inline constexpr int kCrmErrBadArgs = 0x1004;    // attribute record not initialised, or an impossible request

// The VTCM of the device: read when the region is first needed. An empty layout (page_list_len 0) means
// one page of the whole size. Override with NYRA_HOST_VTCM_SIZE or, in tests, before the first call.
struct CrmSettings {
    unsigned vtcm_size = 8u << 20; // an architecture-73 VTCM
    ComputeResVtcmPage layout{};
};
CrmSettings &crm_settings();

// What the engine asked of the manager, for assertions.
struct CrmRecord {
    unsigned query_calls = 0;
    unsigned acquire_calls = 0;
    unsigned release_calls = 0;
    unsigned last_release_context = 0xFFFFFFFFu;
    unsigned acquire_cached_calls = 0;
    unsigned release_cached_calls = 0;
    unsigned last_cached_timeout_us = 0;
    ComputeResAttr last_acquire_attr{};
    unsigned last_acquire_timeout_us = 0;
    unsigned release_callbacks = 0; // release callbacks the manager has called
};
CrmRecord &crm_record();

// The region every grant points into.
void *crm_vtcm_base();
unsigned crm_vtcm_size();
// The context holding the VTCM (cached or not), 0 when none.
unsigned crm_holder();
// Asks the holder of context_id's VTCM to release it, as a competing client would: sets its release
// request and calls its release callback on this thread. False when context_id does not hold the VTCM.
bool crm_request_release(unsigned context_id);
// The context holding the matrix-unit lock, 0 when none.
unsigned crm_teml_owner();

// Puts every call above back, forgets all contexts and the lock, and clears the record. The region stays.
void crm_reset();

} // namespace host

#endif
