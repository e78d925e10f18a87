// Performance items and the records the router fetches from the engine after executions, and the engine's
// op-package services.

#include <new>

#include "log/ApiLog.h"
#include "nyra/lumo/object/LumoGraph.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

namespace {

// The engine's record queries all go alike: the count, zeroed records of that count, the fetch. Any failure,
// or no record, is the empty answer.
template <typename Record, typename Size, typename Fetch> std::vector<Record> fetchRecords(Size size, Fetch fetch) {
    uint32_t count = 0;
    if (size(count) != 0 || count == 0) return {};
    std::vector<Record> records;
    try {
        records.resize(count);
    } catch (const std::bad_alloc &) {
        return {};
    }
    if (fetch(records.data(), count) != 0) return {};
    return records;
}

} // namespace

std::string InfoLogRecord::text() const {
    const char *begin = reinterpret_cast<const char *>(bytes.data()) + 16;
    return std::string(begin, strnlen(begin, bytes.size() - 16));
}

Status RouterKestrel::setPerfItem(uint32_t graph, uint32_t item, uint64_t env) {
    return kestrel_nn_set_perf_item(env, graph, item) == 0 ? status::kSuccess : status::kGeneralError;
}

Status RouterKestrel::getPerfItem(uint32_t graph, uint64_t &value, uint64_t env) {
    return kestrel_nn_get_perf_item(env, graph, &value) == 0 ? status::kSuccess : status::kGeneralError;
}

uint64_t RouterKestrel::getCompressionStatus(uint32_t graph, uint64_t env) {
    if (setPerfItem(graph, kPerfItemCompressionEnable, env) != status::kSuccess) {
        apiLog(kApiLogError, " <%c> Failed to set perf info for compression enable\n", 'E');
        return 0;
    }
    uint64_t value = 0;
    const bool read = getPerfItem(graph, value, env) == status::kSuccess;
    if (!read) apiLog(kApiLogError, " <%c> Failed to get compression enable status\n", 'E');
    // The selection is put back even when the read failed, so that later runs measure what they did before.
    if (setPerfItem(graph, kPerfItemNone, env) != status::kSuccess) {
        apiLog(kApiLogError, " <%c> Failed to reset perf info for compression enable\n", 'E');
        return 0;
    }
    return read ? value : 0;
}

TraceInfo RouterKestrel::getTraceInfo(uint32_t graph, uint64_t env) {
    uint32_t parameter = 0;
    void *traceFunction = nullptr;
    const char *reference = nullptr;
    TraceInfo trace;
    trace.records = fetchRecords<traceevent>(
        [&](uint32_t &n) {
            return kestrel_nn_get_trace_info_size(env, graph, &n, &parameter, &traceFunction, &reference);
        },
        [&](traceevent *records, uint32_t n) { return kestrel_nn_get_trace_info(env, graph, records, n); });
    if (trace.records.empty()) return {};
    trace.traceParameter = parameter;
    trace.traceFunction = reinterpret_cast<uintptr_t>(traceFunction);
    trace.referenceText = reinterpret_cast<uintptr_t>(reference);
    return trace;
}

std::vector<opinfo> RouterKestrel::getOpInfo(uint32_t graph, uint64_t env) {
    return fetchRecords<opinfo>(
        [&](uint32_t &n) { return kestrel_nn_get_op_info_size(env, graph, &n); },
        [&](opinfo *records, uint32_t n) { return kestrel_nn_get_op_info(env, graph, records, n); });
}

RunInfo RouterKestrel::getRunInfo(uint32_t graph, uint32_t reset, uint64_t env) {
    uint32_t nRuns = 0, nYields = 0;
    if (kestrel_nn_get_run_info_size(env, graph, &nRuns, &nYields) != 0) return {};
    RunInfo info;
    try {
        info.runs.resize(nRuns);
        info.yields.resize(nYields);
    } catch (const std::bad_alloc &) {
        return {};
    }
    if (kestrel_nn_get_run_info(env, graph, info.runs.data(), nRuns, reinterpret_cast<uint8_t *>(info.yields.data()),
                                nYields, reset) != 0)
        return {};
    return info;
}

std::vector<InfoLogRecord> RouterKestrel::getInfoLog(uint32_t graph, uint64_t env) {
    // The engine keeps an information log only while it prepares a graph, which this build never does.
    return fetchRecords<InfoLogRecord>(
        [&](uint32_t &n) { return kestrel_nn_get_info_log_size(env, graph, &n); },
        [&](InfoLogRecord *records, uint32_t n) { return kestrel_nn_get_info_log(env, graph, records, n); });
}

void RouterKestrel::logInfoLogEntry(const InfoLogRecord &record, const object::LumoGraph &graph) {
    const auto it = graph.nodeNames.find(record.operationId());
    if (it == graph.nodeNames.end() || it->second.empty()) return;
    apiLog(kApiLogError, " <%c> \"%s\" generated: %s\n", 'E', it->second.c_str(), record.text().c_str());
}

void RouterKestrel::logInfoLog(const std::vector<InfoLogRecord> &records, const object::LumoGraph &graph) {
    for (const InfoLogRecord &r : records) {
        if (r.code() == InfoLogRecord::kOperationMessage)
            logInfoLogEntry(r, graph);
        else
            apiLog(kApiLogDebug, " <%c> Unknown info code in kestrel_nn_get_info_log response.\n", 'D');
    }
}

Status RouterKestrel::getDefaultOpPackageName(char *buffer, uint32_t size) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel getting default OpPackage name in KesNN\n");
    if (kestrel_nn_get_default_pkg_name(buffer, size) != 0) {
        apiLog(kApiLogError, " <E> RouterKestrel failed to get default OpPackage name\n");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    }
    return status::kSuccess;
}

Status RouterKestrel::loadOpPackage(const char *fileName, char *name, uint32_t size, void **handle) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel loading OpPackage in KesNN\n");
    if (kestrel_nn_load_op_pkg_handle_out(name, size, fileName, handle) != 0) {
        apiLog(kApiLogError, " <E> RouterKestrel failed to load and register OpPackage %s\n",
               name != nullptr && size != 0 ? name : "");
        return NYRA_BACKEND_ERROR_OP_PACKAGE_NOT_FOUND;
    }
    return status::kSuccess;
}

Status RouterKestrel::unloadOpPackage(const char *name, uint64_t env) {
    apiLog(kApiLogVerbose, " <V> RouterKestrel unloading OpPackage in KesNN\n");
    if (kestrel_nn_unload_op_pkg(env, name) != 0) {
        apiLog(kApiLogError, " <E> RouterKestrel failed to unload OpPackage %s\n", name != nullptr ? name : "");
        return NYRA_BACKEND_ERROR_TERMINATE_FAILED;
    }
    return status::kSuccess;
}

Status RouterKestrel::clearOpPackageMaps() {
    apiLog(kApiLogVerbose, " <V> RouterKestrel clearing all OpPackage maps in KesNN\n");
    if (kestrel_nn_clear_pkg_ops_in_op_maps() != 0) {
        apiLog(kApiLogError, " <E> RouterKestrel failed to clear all OpPackage maps\n");
        return NYRA_BACKEND_ERROR_TERMINATE_FAILED;
    }
    return status::kSuccess;
}

} // namespace nyra::lumo
