#include "nyra/context/ContextRecords.h"

#include <algorithm>

#include "log/ApiLog.h"

namespace nyra {

ContextRecord *ContextRecords::findContext(uint32_t contextId) {
    const auto it = records_.find(contextId);
    if (it != records_.end()) return &it->second;
    apiLog(kApiLogError, " <E> Context %lu not present in the records\n", static_cast<unsigned long>(contextId));
    return nullptr;
}

GraphResourceRecord *ContextRecords::findGraph(uint32_t contextId, const std::string &graphName) {
    ContextRecord *c = findContext(contextId);
    if (c == nullptr) return nullptr;
    const auto it = c->graphs.find(graphName);
    if (it != c->graphs.end()) return &it->second;
    apiLog(kApiLogError, " <E> Graph %s not present in the records\n", graphName.c_str());
    return nullptr;
}

void ContextRecords::addContext(uint32_t contextId, uint32_t priority) {
    ContextRecord r;
    r.priority = priority;
    records_.emplace(contextId, std::move(r));
}

void ContextRecords::updatePriority(uint32_t contextId, uint32_t priority) {
    const auto it = records_.find(contextId);
    if (it == records_.end()) {
        apiLog(kApiLogWarning, " <W> Cannot update priority as Context %lu is not present in the records\n",
               static_cast<unsigned long>(contextId));
        return;
    }
    it->second.priority = priority;
    apiLog(kApiLogVerbose, " <V> Updated context %lu priority to %lu\n", static_cast<unsigned long>(contextId),
           static_cast<unsigned long>(priority));
}

void ContextRecords::addSharedWeightsSize(uint32_t contextId, uint64_t size) {
    if (ContextRecord *c = findContext(contextId)) c->sharedWeightsSizes.push_back(size);
}

void ContextRecords::addGraphRecord(uint32_t contextId, const std::string &graphName) {
    if (ContextRecord *c = findContext(contextId)) c->graphs.emplace(graphName, GraphResourceRecord{});
}

void ContextRecords::addGraphWeightsSize(uint32_t contextId, const std::string &graphName, uint64_t size) {
    if (GraphResourceRecord *g = findGraph(contextId, graphName)) g->weightsSizes.push_back(size);
}

void ContextRecords::setGraphSpillFillSize(uint32_t contextId, const std::string &graphName, uint64_t size) {
    if (GraphResourceRecord *g = findGraph(contextId, graphName)) g->spillFillSize = size;
}

void ContextRecords::setGraphIoSize(uint32_t contextId, const std::string &graphName, uint64_t size) {
    if (GraphResourceRecord *g = findGraph(contextId, graphName)) g->ioSize = size;
}

void ContextRecords::computeSharedResources(lumo::object::SharedResourceInfo_t &r, bool groupByPriority) const {
    r = lumo::object::SharedResourceInfo_t{};
    for (const auto &[id, context] : records_) {
        lumo::object::PriorityGroup *group = nullptr;
        if (groupByPriority) {
            group = &r.priorityGroups[static_cast<int32_t>(context.priority)];
            group->contextIds.push_back(id);
        }
        for (uint64_t s : context.sharedWeightsSizes) {
            r.maxSharedWeightsSize = std::max(r.maxSharedWeightsSize, s);
            r.totalSharedWeightsSize += s;
        }
        uint64_t contextIo = 0;
        for (const auto &[name, g] : context.graphs) {
            for (uint64_t w : g.weightsSizes) {
                r.maxWeightsSize = std::max(r.maxWeightsSize, w);
                r.totalWeightsSize += w;
            }
            r.maxSpillFillSize = std::max(r.maxSpillFillSize, g.spillFillSize);
            if (group != nullptr) group->maxSpillFillSize = std::max(group->maxSpillFillSize, g.spillFillSize);
            r.maxIoSize = std::max(r.maxIoSize, g.ioSize);
            r.totalIoSize += g.ioSize;
            contextIo += g.ioSize;
        }
        r.maxContextIoSize = std::max(r.maxContextIoSize, contextIo);
    }
}

} // namespace nyra
