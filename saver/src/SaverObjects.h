#ifndef NYRA_SAVER_SAVEROBJECTS_H
#define NYRA_SAVER_SAVEROBJECTS_H

// The objects behind the saver's handles. Each carries the name of the C variable that holds the same handle
// in the generated program.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "log/PointerHandleMap.h"
#include "nyra/NyraError.h"
#include "nyra/NyraTensor.h"

namespace nyra::saver {

class SaverContext;

class SaverGraph {
public:
    // lookupName is the variable name formed from the graph's name, by which the context finds the graph;
    // variableName the identifier the generated program declares for it, the same unless that identifier
    // was already declared in the output file.
    SaverGraph(const std::shared_ptr<SaverContext> &owner, std::string lookupName, std::string variableName,
               std::string graphName)
        : ownerContext_(owner), lookupName_(std::move(lookupName)), variableName_(std::move(variableName)),
          graphName_(std::move(graphName)) {}

    // The owning context for as long as the caller holds the pointer; empty once the context is gone.
    std::shared_ptr<SaverContext> ownerContext() const { return ownerContext_.lock(); }
    const std::string &getVariableName() const { return variableName_; }
    const std::string &getLookupName() const { return lookupName_; }
    const std::string &getGraphName() const { return graphName_; }

    bool handleDeclared = false;
    uint32_t executionCounter = 0;

    // The graph's tensor-name table.
    std::string newTensorName();
    Nyra_ErrorHandle_t registerTensor(Nyra_Tensor_t *tensor, const std::string &variableName);
    std::list<std::string> tensorVariableNames;
    uint32_t tensorCounter = 0;

private:
    std::weak_ptr<SaverContext> ownerContext_;
    std::string lookupName_;
    std::string variableName_;
    std::string graphName_;
};

class SaverContext : public std::enable_shared_from_this<SaverContext> {
public:
    // Graph handles come from one issuer for all contexts, so that a graph handle names one graph.
    SaverContext(std::string variableName, nyra::log::PointerHandleMap<SaverGraph> &graphIssuer)
        : variableName_(std::move(variableName)), graphIssuer_(graphIssuer) {}
    ~SaverContext();

    const std::string &getName() const { return variableName_; }
    // The variable name a graph of this name gets: the context's, "_" and the name as an identifier.
    std::string graphVariableName(const char *graphName) const;

    uint32_t createGraph(const char *graphName);
    std::shared_ptr<SaverGraph> getGraph(uint32_t handle) const;
    // The graph whose variable name is the text, 0 when there is none.
    uint32_t getGraphHandleByName(const std::string &variableName) const;
    const std::set<std::string> &getGraphVariableNames() const { return graphVariableNames_; }
    // Every graph handle of the context (for the release of the context).
    std::set<uint32_t> graphHandles() const;

    std::string binarySizeVariable;

    // The context's tensor-name table.
    std::string newTensorName();
    Nyra_ErrorHandle_t registerTensor(Nyra_Tensor_t *tensor, const std::string &variableName);
    const std::string *findTensorName(uint32_t tensorId) const;
    uint32_t tensorCounter = 0;
    std::list<std::string> tensorVariableNames;
    std::set<std::string> tensorClientNames;
    std::map<uint32_t, std::string> tensorIdNames;

private:
    std::string variableName_;
    nyra::log::PointerHandleMap<SaverGraph> &graphIssuer_;
    std::map<uint32_t, std::shared_ptr<SaverGraph>> graphs_;
    std::set<std::string> graphVariableNames_;
};

struct SaverProfile {
    explicit SaverProfile(std::string name) : variableName(std::move(name)) {}
    std::string variableName;
};

struct SaverDevice {
    explicit SaverDevice(std::string name) : variableName(std::move(name)) {}
    std::string variableName;
};

} // namespace nyra::saver

#endif
