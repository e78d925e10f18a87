// Ostra threads on pthreads. Ostra ids are our own non-zero numbers, kept in a registry with the
// pthread, the name and the (recorded, never applied) priority of each thread.

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "host/ostra.h"
#include "internal.h"

namespace {

constexpr int kDefaultPriority = 254;
constexpr int kUnknownThread = -1;

struct ThreadRecord {
    pthread_t handle{};
    bool ours = false;    // created by ostra_thread_create, hence joinable
    bool joining = false; // a join is in progress; a second join is refused
    int priority = kDefaultPriority;
    int exit_status = 0;
    char name[16] = {};
    void (*fn)(void *) = nullptr;
    void *arg = nullptr;
};

struct Registry {
    std::mutex mutex;
    std::map<OstraThread, std::shared_ptr<ThreadRecord>> threads;
    OstraThread next_id = 1;

    OstraThread allocate_id() { return next_id++; }
};

// Never destroyed: threads and exit-time destructors may still call in while statics go away.
Registry &registry() {
    static Registry *r = new Registry;
    return *r;
}

// Id and record of the calling thread; threads that Ostra did not create get both on first use and give
// them back when they end.
struct CurrentThread {
    OstraThread id = 0;
    std::shared_ptr<ThreadRecord> record;
    bool adopted = false;

    ~CurrentThread() {
        if (adopted && id != 0) {
            Registry &r = registry();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.threads.erase(id);
        }
    }
};
thread_local CurrentThread t_current;

void copy_name(char (&dst)[16], const char *src) {
    std::memset(dst, 0, sizeof dst);
    if (src) std::strncpy(dst, src, sizeof dst - 1);
}

struct StartRecord {
    OstraThread id;
    std::shared_ptr<ThreadRecord> record;
};

// Not noexcept: ostra_thread_exit unwinds through here.
extern "C" void *thread_start(void *p) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord *>(p));
    t_current.id = start->id;
    t_current.record = start->record;
    ThreadRecord &rec = *t_current.record;
    if (rec.name[0] != '\0') pthread_setname_np(pthread_self(), rec.name);
    void (*fn)(void *) = rec.fn;
    void *arg = rec.arg;
    start.reset();
    fn(arg);
    return nullptr;
}

} // namespace

void ostra_thread_attr_init(OstraThreadAttr *attr) {
    if (!attr) return;
    std::memset(attr->name, 0, sizeof attr->name);
    attr->priority = kDefaultPriority;
    attr->stack_size = 0;
    attr->stack_addr = nullptr;
}

void ostra_thread_attr_set_name(OstraThreadAttr *attr, const char *name) {
    if (attr) copy_name(attr->name, name);
}

void ostra_thread_attr_set_priority(OstraThreadAttr *attr, int priority) {
    if (attr) attr->priority = priority;
}

void ostra_thread_attr_set_stack(OstraThreadAttr *attr, void *addr, std::size_t size) {
    if (!attr) return;
    attr->stack_addr = addr;
    attr->stack_size = size;
}

int ostra_thread_create(OstraThread *id, const OstraThreadAttr *attr, void (*fn)(void *), void *arg) {
    if (!id || !fn) return EINVAL;
    if (host::detail::take_thread_create_failure()) return EAGAIN;
    try {
        auto record = std::make_shared<ThreadRecord>();
        record->ours = true;
        record->fn = fn;
        record->arg = arg;
        std::size_t stack_size = kOstraMinStackSize;
        if (attr) {
            record->priority = attr->priority;
            char name[16];
            std::memcpy(name, attr->name, sizeof name);
            name[15] = '\0';
            copy_name(record->name, name);
            // The caller's buffer is never used: pthreads owns the stack, so a buffer freed while the
            // thread still runs, or one below what glibc accepts, cannot hurt it.
            stack_size = std::max(attr->stack_size, kOstraMinStackSize);
        }

        pthread_attr_t pattr;
        if (int rc = pthread_attr_init(&pattr); rc != 0) return rc;
        int rc = pthread_attr_setstacksize(&pattr, stack_size);
        if (rc != 0) {
            pthread_attr_destroy(&pattr);
            return rc;
        }

        Registry &r = registry();
        // The registry lock is held across pthread_create so that the new thread's record is in place
        // (and *id written) before anyone can look the thread up.
        std::lock_guard<std::mutex> lock(r.mutex);
        const OstraThread new_id = r.allocate_id();
        auto start = std::make_unique<StartRecord>(StartRecord{new_id, record});
        auto [it, inserted] = r.threads.emplace(new_id, record);
        (void)inserted;
        rc = pthread_create(&record->handle, &pattr, thread_start, start.get());
        pthread_attr_destroy(&pattr);
        if (rc != 0) {
            r.threads.erase(it);
            return rc;
        }
        start.release(); // the new thread owns it now
        *id = new_id;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

void ostra_thread_exit(int status) {
    if (t_current.record) t_current.record->exit_status = status;
    pthread_exit(nullptr);
}

int ostra_thread_join(OstraThread id, int *status) {
    std::shared_ptr<ThreadRecord> record;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.threads.find(id);
        if (it == r.threads.end() || !it->second->ours || it->second->joining) return kUnknownThread;
        if (pthread_equal(it->second->handle, pthread_self())) return EDEADLK;
        record = it->second;
        record->joining = true;
    }
    const int rc = pthread_join(record->handle, nullptr);
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (rc != 0) {
        record->joining = false;
        return rc;
    }
    r.threads.erase(id);
    if (status) *status = record->exit_status;
    return 0;
}

OstraThread ostra_thread_get_id() {
    if (t_current.id != 0) return t_current.id;
    try {
        auto record = std::make_shared<ThreadRecord>();
        record->handle = pthread_self();
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        const OstraThread id = r.allocate_id();
        r.threads.emplace(id, record);
        t_current.record = std::move(record);
        t_current.adopted = true;
        t_current.id = id;
        return id;
    } catch (...) {
        return 0;
    }
}

int ostra_thread_get_priority(OstraThread id) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.threads.find(id);
    return it == r.threads.end() ? kUnknownThread : it->second->priority;
}

int ostra_thread_set_priority(OstraThread id, int priority) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.threads.find(id);
    if (it == r.threads.end()) return kUnknownThread;
    it->second->priority = priority;
    return 0;
}

const char *ostra_thread_get_name(OstraThread id) {
    // A copy per calling thread: the record may go away with a join on another thread.
    thread_local char name[16];
    name[0] = '\0';
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.threads.find(id);
    if (it != r.threads.end()) std::memcpy(name, it->second->name, sizeof name);
    return name;
}
