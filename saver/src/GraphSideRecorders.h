#ifndef NYRA_SAVER_GRAPHSIDERECORDERS_H
#define NYRA_SAVER_GRAPHSIDERECORDERS_H

// The recorders of the graph, tensor, profile and property calls. Each composes one call's block, hands it
// with its payloads to the call's recording and answers the status the entry returns; a refused call writes
// nothing to either file.

#include <cstdint>
#include <string>
#include <vector>

#include "GeneratedText.h"
#include "Saver.h"
#include "SaverRecorders.h"
#include "TensorPayloads.h"
#include "nyra/NyraGraph.h"
#include "nyra/NyraInterface.h"
#include "nyra/NyraProfile.h"

namespace nyra::saver {

// Hands the payloads to the call's recording; false when one cannot be read as whole elements.
bool queuePayloads(CallRecording &recording, const PayloadList &payloads);

// Appends the block's payloads and then its text (with the closing empty line) to the output files: 0, or
// dataFailed / modelFailed with both files as they were before.
Nyra_ErrorHandle_t commitBlock(Saver &saver, StatementBuffer &buffer, const PayloadList &payloads,
                               Nyra_ErrorHandle_t modelFailed, Nyra_ErrorHandle_t dataFailed);

// The identifiers one block claims; they are given back unless the block was written.
class BlockClaims {
public:
    explicit BlockClaims(Saver &saver) : saver_(saver) {}
    ~BlockClaims() {
        if (!kept_)
            for (const std::string &name : names_)
                saver_.releaseIdentifier(name);
    }
    BlockClaims(const BlockClaims &) = delete;
    BlockClaims &operator=(const BlockClaims &) = delete;

    std::string claim(const std::string &name) {
        names_.push_back(saver_.claimIdentifier(name));
        return names_.back();
    }
    NameClaim asClaim() {
        return [this](const std::string &name) { return claim(name); };
    }
    // The block was written: its identifiers stay declared.
    Nyra_ErrorHandle_t keepIf(Nyra_ErrorHandle_t status) {
        kept_ = status == 0;
        return status;
    }

private:
    Saver &saver_;
    std::vector<std::string> names_;
    bool kept_ = false;
};

// Graph calls.
Nyra_ErrorHandle_t writeGraphConfig(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t &config,
                                    std::vector<std::string> &elements, StatementBuffer &buffer);
Nyra_ErrorHandle_t recordGraphCreate(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t **config,
                                     const std::string &contextVariable);
Nyra_ErrorHandle_t recordGraphSetConfig(Saver &saver, SaverGraph &graph, const NyraGraph_Config_t **config);
Nyra_ErrorHandle_t recordGraphAddNode(Saver &saver, SaverGraph &graph, const Nyra_OpConfig_t &opConfig);
Nyra_ErrorHandle_t recordGraphExecute(Saver &saver, SaverGraph &graph, const Nyra_Tensor_t *inputs, uint32_t numInputs,
                                      const Nyra_Tensor_t *outputs, uint32_t numOutputs, Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t recordGraphFinalize(Saver &saver, SaverGraph &graph, Nyra_ProfileHandle_t profile);
Nyra_ErrorHandle_t createSubgraph(Saver &saver, SaverGraph &parent, uint32_t parentHandle, const char *name,
                                  Nyra_GraphHandle_t *subgraph);
Nyra_ErrorHandle_t recordGraphCreateSubgraph(Saver &saver, SaverGraph &subgraph, const std::string &parentVariable);

// Tensor creation: kind 0 in a context, 1 in a graph, under the owner's variable.
Nyra_ErrorHandle_t recordTensorCreate(Saver &saver, const std::string &tensorVariable, uint32_t kind,
                                      const std::string &ownerVariable, const Nyra_Tensor_t &tensor);

// Profile and property calls.
Nyra_ErrorHandle_t recordProfileCreate(Saver &saver, SaverProfile &profile, Nyra_BackendHandle_t backend,
                                       uint32_t level);
Nyra_ErrorHandle_t writeProfileConfig(Saver &saver, SaverProfile &profile, const NyraProfile_Config_t &config,
                                      std::vector<std::string> &elements, StatementBuffer &buffer);
Nyra_ErrorHandle_t recordProfileSetConfig(Saver &saver, SaverProfile &profile, const NyraProfile_Config_t **config);
Nyra_ErrorHandle_t recordProfileGetEvents(Saver &saver, SaverProfile &profile, const void *eventIds, const void *count);
Nyra_ErrorHandle_t recordProfileGetSubEvents(Saver &saver, uint64_t eventId, const void *subEventIds,
                                             const void *count);
Nyra_ErrorHandle_t recordProfileGetEventData(Saver &saver, uint64_t eventId, const void *eventData);
Nyra_ErrorHandle_t recordProfileGetExtendedEventData(Saver &saver, uint64_t eventId, const void *eventData);
Nyra_ErrorHandle_t recordProfileFree(Saver &saver, SaverProfile &profile);
Nyra_ErrorHandle_t recordPropertyHasCapability(Saver &saver, uint32_t key);

} // namespace nyra::saver

#endif
