#ifndef KXN_OS_SYNC_H
#define KXN_OS_SYNC_H

// The engine's threads and its four synchronization primitives, built on 32-bit words and futexes.
// Each primitive has a lock-free fast path that never enters the OS and a slow path that waits and
// wakes through the futex calls. The word layouts are a protocol shared by every waiter and signaller:
// code elsewhere may read the words (tests do) but changes them only through these functions.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/ostra.h"

// 0 free, 1 locked, 2 locked with possible waiters.
struct nn_mutex {
    std::uint32_t word = 0;
};

// Bits 0-15 the count, bits 16-31 the number of registered waiters.
struct nn_sem {
    std::uint32_t word = 0;
};
inline void nn_sem_init(nn_sem *sem, unsigned count) {
    sem->word = count & 0xFFFFu;
}

// State bits 0-15: threads still to arrive; bits 16-31: generation.
struct NnBarrier {
    std::uint32_t state = 0;
    std::uint16_t size = 0;
};
inline void nn_barrier_init(NnBarrier *b, unsigned n) {
    b->state = n & 0xFFFFu;
    b->size = static_cast<std::uint16_t>(n);
}

// A work item: four pointer-width words that the pipe copies without interpreting them.
struct NnPipeItem {
    std::uintptr_t w[4];
};

// Bounded queue of work items.
//
// (items, read index) and (free slots, send mutex) are each one 64-bit word, so that a single
// compare-exchange claims an item together with its slot, or free slots together with the send mutex.
// The low half of each pair is a semaphore word (nn_sem layout), the high half the read index or a
// mutex word (nn_mutex layout). Every access, also to a single half, goes through the 64-bit word; the
// futex calls get the address of the half.
//
// The read-index half holds the slot in bits 0-15 and, in bits 16-31, the number of times the index
// wrapped. A receiver copies its slot before the compare-exchange that claims it; the count makes that
// compare-exchange fail when other receivers went a whole lap round the pipe in between, as a
// store-conditional fails on any intervening store.
struct nn_pipe {
    alignas(8) std::uint64_t recv_pair = 0; // low: items semaphore, high: read index (slot | wraps << 16)
    alignas(8) std::uint64_t send_pair = 0; // low: free-slots semaphore, high: send mutex
    std::uint32_t write_index = 0;          // only touched by the holder of the send mutex
    NnPipeItem *array = nullptr;            // capacity items, owned by the pipe's owner
    std::uint32_t capacity = 0;             // 1..65535

    std::uint32_t items() const { return static_cast<std::uint32_t>(load_pair(recv_pair)); }
    std::uint32_t read_index() const { return static_cast<std::uint32_t>(load_pair(recv_pair) >> 32) & 0xFFFFu; }
    std::uint32_t free_slots() const { return static_cast<std::uint32_t>(load_pair(send_pair)); }
    std::uint32_t send_mutex() const { return static_cast<std::uint32_t>(load_pair(send_pair) >> 32); }

private:
    static std::uint64_t load_pair(const std::uint64_t &pair) {
        return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t &>(pair)).load(std::memory_order_acquire);
    }
};
// array must hold capacity items; it is zeroed. Not to be called while other threads use the pipe.
void nn_pipe_init(nn_pipe *pipe, NnPipeItem *array, std::uint32_t capacity);

void nn_mutex_lock_fastpath(nn_mutex *m);
void nn_mutex_unlock_fastpath(nn_mutex *m);
int nn_mutex_trylock_fastpath(nn_mutex *m); // 0 when taken, 1 when the word was not 0
void nn_mutex_lock_slowpath(nn_mutex *m);
void nn_mutex_unlock_slowpath(nn_mutex *m);
inline void nn_mutex_lock(nn_mutex *m) {
    nn_mutex_lock_fastpath(m);
}
inline void nn_mutex_unlock(nn_mutex *m) {
    nn_mutex_unlock_fastpath(m);
}

void nn_sem_add_fastpath(nn_sem *s, unsigned n);
void nn_sem_sub_fastpath(nn_sem *s, unsigned n); // returns once n units are taken
void nn_sem_add_slowpath(nn_sem *s, unsigned n);
void nn_sem_sub_slowpath(nn_sem *s, unsigned n);

int nn_barrier_wait(NnBarrier *b); // 0 once the barrier opened

// Both wait while the pipe is full (send) or empty (receive).
void nn_pipe_send_multi_fastpath(nn_pipe *p, const NnPipeItem *items, unsigned n);
void nn_pipe_recv_fastpath(nn_pipe *p, NnPipeItem *dst);
// Takes an item when the pipe holds one; false, without waiting, when it is empty.
bool nn_pipe_try_recv(nn_pipe *p, NnPipeItem *dst);
void nn_pipe_send_multi_slowpath(nn_pipe *p, const NnPipeItem *items, unsigned n);
void nn_pipe_recv_slowpath(nn_pipe *p, NnPipeItem *dst);
inline void nn_pipe_send(nn_pipe *p, const NnPipeItem &item) {
    nn_pipe_send_multi_fastpath(p, &item, 1);
}

// A short pause of the hardware thread.
void nn_os_cpu_powernap();

// Starts fn(arg) on a new thread named "nn_%x" (low word of the cycle counter) and returns once it runs.
// 0, or -1 when the OS refused the thread. The thread ends when fn returns.
int nn_os_thread_create(OstraThread *id_out, const OstraThreadAttr *attr, void (*fn)(void *), void *arg);
int nn_os_get_current_thread_priority(int *priority); // 0
int nn_os_set_current_thread_priority(int priority);  // the OS result

// A worker's hold on a vector unit.
int os_vector_acquire();          // token 0
int os_vector_release(int token); // the token carries nothing
int os_eltwise_acquire(unsigned *a, unsigned *b);
int os_eltwise_release(unsigned a, unsigned b);

#endif
