#include <algorithm>
#include <set>

#include "log/ApiLog.h"
#include "nyra/lumo/backend/BackendLifecycle.h"

namespace nyra::lumo {

namespace {

void invalidateIn(ApiObjectRegistry &objects, const LumoDeviceKey &key, const char *absentFormat) {
    std::lock_guard outer(objects.outerMutex());
    for (uint32_t h : objects.snapshotKeys()) {
        if (!objects.contains(h)) {
            apiLog(kApiLogWarning, absentFormat, 'W', static_cast<unsigned long long>(h));
            continue;
        }
        if (objects.isInvalid(h)) continue;
        const auto keys = objects.deviceKeys(h);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) objects.markInvalid(h);
    }
}

// Rank of a recovery status for the verdict; -1 for a status outside the three that recovery expects.
int rank(Status st) {
    switch (st) {
    case NYRA_SUCCESS:
        return 0;
    case NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION:
        return 1;
    case NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION_FATAL:
        return 2;
    default:
        return -1;
    }
}

} // namespace

void invalidateGraphsAndContexts(ContextObjects &contexts, GraphObjects &graphs, const LumoDeviceKey &key) {
    apiLog(kApiLogVerbose,
           " <%c> SSR in progress: invalidate all graphs and context associated withdeviceId %u coreId %u pdId %u\n",
           'V', key.deviceId, key.coreId, key.pdId);
    invalidateIn(graphs, key, " <%c> Graph %llu does not exist in the registry\n");
    invalidateIn(contexts, key, " <%c> context %llu does not exist in the registry\n");
}

Status checkForSSR(Bundle &b, Status status, const LumoDeviceKey &key) {
    if (status != NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) {
        apiLog(kApiLogVerbose, " <%c> SSR not encountered\n", 'V');
        return status;
    }
    RouterPort &router = *b.router;
    std::vector<LumoDeviceKey> restartedSingle;
    std::vector<LumoDeviceKey> restartedMulti;
    {
        std::unique_lock lock(*b.ssrMutex);
        if (b.ssrInProgress->exchange(true)) {
            apiLog(kApiLogWarning, " <%c> SSR is already in progress by another thread\n", 'W');
            if (RouterKestrel::returnsNotSupported() == NYRA_SUCCESS)
                b.ssrCondition->wait(lock, [&] { return !b.ssrInProgress->load(); });
            lock.unlock();
            apiLog(kApiLogVerbose, " <V> SSR handled in a separate thread\n");
            return NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION;
        }
        for (const LumoDeviceKey &k : b.deviceKeys->collectAllKeys()) {
            if (router.vdspStateQuery(k) != NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION) continue;
            apiLog(kApiLogVerbose, " <%c> SSR detected on SC device config {%d,%d,%d}\n", 'V',
                   static_cast<int>(k.deviceId), static_cast<int>(k.coreId), static_cast<int>(k.pdId));
            restartedSingle.push_back(k);
        }
        std::set<LumoDeviceKey> multi;
        for (const LumoDeviceKey &k : restartedSingle)
            for (const LumoDeviceKey &mc : b.deviceKeys->multicoreKeysWithMember(k))
                multi.insert(mc);
        restartedMulti.assign(multi.begin(), multi.end());
    }
    auto finish = [&](Status result) {
        {
            std::lock_guard lock(*b.ssrMutex);
            b.ssrInProgress->store(false);
        }
        if (RouterKestrel::returnsNotSupported() == NYRA_SUCCESS) b.ssrCondition->notify_all();
        return result;
    };
    if (restartedSingle.empty()) {
        apiLog(kApiLogVerbose, " <V> SSR handled in a separate thread\n");
        return finish(NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
    }
    apiLog(kApiLogError,
           " <%c> SSR detected on device config {%d,%d,%d}. Thread will handle cleanup for all impacted sessions\n",
           'E', static_cast<int>(key.deviceId), static_cast<int>(key.coreId), static_cast<int>(key.pdId));
    for (const LumoDeviceKey &k : restartedMulti)
        invalidateGraphsAndContexts(*b.contexts, *b.graphs, k);
    for (const LumoDeviceKey &k : restartedSingle)
        invalidateGraphsAndContexts(*b.contexts, *b.graphs, k);

    std::vector<std::pair<LumoDeviceKey, Status>> kept;
    auto keep = [&](const LumoDeviceKey &k, Status st) {
        for (auto &e : kept)
            if (e.first == k) {
                e.second = st;
                return;
            }
        kept.emplace_back(k, st);
    };
    auto ull = [](uint32_t v) { return static_cast<unsigned long long>(v); };
    for (const LumoDeviceKey &k : restartedMulti) {
        const Status st = router.terminatePlatform(k);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError,
                   " <%c> SSR failed to terminate platform for MC device config {%llu,%llu,%llu}, err %llu\n", 'E',
                   ull(k.deviceId), ull(k.coreId), ull(k.pdId), static_cast<unsigned long long>(st));
        keep(k, st);
    }
    for (const LumoDeviceKey &k : restartedSingle) {
        Status st = router.terminatePlatform(k);
        if (st == NYRA_SUCCESS) {
            st = router.reinitPlatform(k);
            if (st != NYRA_SUCCESS)
                apiLog(kApiLogError,
                       " <%c> SSR failed to reinit platform for SC device config {%llu,%llu,%llu}, err %llu\n", 'E',
                       ull(k.deviceId), ull(k.coreId), ull(k.pdId), static_cast<unsigned long long>(st));
        } else {
            apiLog(kApiLogError,
                   " <%c> SSR failed to terminate platform for SC device config {%llu,%llu,%llu}, err %llu\n", 'E',
                   ull(k.deviceId), ull(k.coreId), ull(k.pdId), static_cast<unsigned long long>(st));
        }
        keep(k, st);
    }
    for (const LumoDeviceKey &k : restartedMulti) {
        const Status st = router.reinitPlatform(k);
        if (st != NYRA_SUCCESS)
            apiLog(kApiLogError,
                   " <%c> SSR failed to reinit platform for MC device config {%llu,%llu,%llu}, err %llu\n", 'E',
                   ull(k.deviceId), ull(k.coreId), ull(k.pdId), static_cast<unsigned long long>(st));
        keep(k, st);
    }
    int worst = 0;
    for (const auto &[k, st] : kept) {
        const int r = rank(st);
        if (r < 0) {
            apiLog(kApiLogError, " <%c> Device config {%llu,%llu,%llu} returned non-SSR err code %llu\n", 'E',
                   ull(k.deviceId), ull(k.coreId), ull(k.pdId), static_cast<unsigned long long>(st));
            continue;
        }
        worst = std::max(worst, r);
    }
    if (worst != 0) {
        apiLog(kApiLogError, " <%c> Failed SSR\n", 'E');
        apiLog(kApiLogError, " <%c> SSR failed to recover VDSP sessions!\n", 'E');
        return finish(NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION_FATAL);
    }
    apiLog(kApiLogVerbose, " <%c> SSR successfully recovered VDSP sessions!\n", 'V');
    return finish(NYRA_COMMON_ERROR_SYSTEM_COMMUNICATION);
}

} // namespace nyra::lumo
