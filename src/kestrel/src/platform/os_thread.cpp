// Named engine threads, the calling thread's priority, and a worker's lock of a vector unit.

#include <cstdint>
#include <cstdio>

#include "kxn/log.h"
#include "kxn/os_sync.h"

namespace {

// Lives on the creating thread's stack until the new thread has signalled that it read it.
struct ThreadStart {
    void (*fn)(void *);
    void *arg;
    nn_sem started;
};

void nn_os_thread_trampoline(void *p) {
    auto *start = static_cast<ThreadStart *>(p);
    void (*const fn)(void *) = start->fn;
    void *const arg = start->arg;
    nn_sem_add_fastpath(&start->started, 1); // the record may vanish from here on
    fn(arg);
    ostra_thread_exit(0);
}

} // namespace

int nn_os_thread_create(OstraThread *id_out, const OstraThreadAttr *attr, void (*fn)(void *), void *arg) {
    const std::uint64_t cycles = ostra_get_pcycles();
    OstraThreadAttr record = *attr;
    std::snprintf(record.name, sizeof record.name, "nn_%x", static_cast<unsigned>(cycles & 0xFFFFFFFFu));
    record.name[sizeof record.name - 1] = '\0';

    ThreadStart start{fn, arg, {}};
    nn_sem_init(&start.started, 0);
    const int ret = ostra_thread_create(id_out, &record, nn_os_thread_trampoline, &start);
    if (ret != 0) {
        NN_LOG_ERROR("%s:765::ERROR:Can't create ostra thread ret=%x\n", "os_ostra", static_cast<unsigned>(ret));
        return -1;
    }
    nn_sem_sub_fastpath(&start.started, 1);
    return 0;
}

int nn_os_get_current_thread_priority(int *priority) {
    *priority = ostra_thread_get_priority(ostra_thread_get_id());
    return 0;
}

int nn_os_set_current_thread_priority(int priority) {
    return ostra_thread_set_priority(ostra_thread_get_id(), priority & 0xFFFF);
}

int os_vector_acquire() {
    (void)ostra_vexa_lock(1);
    return 0;
}

int os_vector_release(int /*token*/) {
    return ostra_vexa_unlock();
}

int os_eltwise_acquire(unsigned *a, unsigned *b) {
    const int ret = ostra_vexa_lock(1);
    *a = 0;
    *b = 0;
    return ret;
}

int os_eltwise_release(unsigned /*a*/, unsigned /*b*/) {
    return ostra_vexa_unlock();
}
