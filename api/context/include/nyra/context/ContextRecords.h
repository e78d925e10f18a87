#ifndef NYRA_CONTEXT_CONTEXTRECORDS_H
#define NYRA_CONTEXT_CONTEXTRECORDS_H

// Sizes of the contexts created together from a list of binaries, reduced to the shared buffers they need.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nyra {

namespace lumo::object {

struct PriorityGroup {
    std::vector<uint32_t> contextIds;
    uint64_t maxSpillFillSize = 0;
};

struct SharedResourceInfo_t {
    uint64_t maxSharedWeightsSize = 0;
    uint64_t maxWeightsSize = 0;
    uint64_t maxSpillFillSize = 0;
    uint64_t maxIoSize = 0;
    uint64_t maxContextIoSize = 0;
    uint64_t totalIoSize = 0;
    uint64_t totalSharedWeightsSize = 0;
    uint64_t totalWeightsSize = 0;
    std::map<int32_t, PriorityGroup> priorityGroups;
};

} // namespace lumo::object

struct GraphResourceRecord {
    std::vector<uint64_t> weightsSizes;
    uint64_t spillFillSize = 0;
    uint64_t ioSize = 0;
};

struct ContextRecord {
    std::vector<uint64_t> sharedWeightsSizes;
    std::map<std::string, GraphResourceRecord> graphs;
    uint32_t priority = 0;
};

class ContextRecords {
public:
    void addContext(uint32_t contextId, uint32_t priority);
    void updatePriority(uint32_t contextId, uint32_t priority);
    void addSharedWeightsSize(uint32_t contextId, uint64_t size);
    void addGraphRecord(uint32_t contextId, const std::string &graphName);
    void addGraphWeightsSize(uint32_t contextId, const std::string &graphName, uint64_t size);
    void setGraphSpillFillSize(uint32_t contextId, const std::string &graphName, uint64_t size);
    void setGraphIoSize(uint32_t contextId, const std::string &graphName, uint64_t size);
    void computeSharedResources(lumo::object::SharedResourceInfo_t &result, bool groupByPriority) const;

    const std::map<uint32_t, ContextRecord> &records() const { return records_; }

private:
    ContextRecord *findContext(uint32_t contextId);
    GraphResourceRecord *findGraph(uint32_t contextId, const std::string &graphName);

    std::map<uint32_t, ContextRecord> records_;
};

} // namespace nyra

#endif
