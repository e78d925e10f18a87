#include "SaverObjects.h"

#include "GeneratedText.h"
#include "Saver.h"

namespace nyra::saver {

SaverContext::~SaverContext() {
    for (const auto &entry : graphs_)
        graphIssuer_.remove(entry.first);
}

std::string SaverContext::graphVariableName(const char *graphName) const {
    return variableName_ + "_" + sanitizeIdentifier(graphName);
}

uint32_t SaverContext::createGraph(const char *graphName) {
    const std::string name = graphVariableName(graphName);
    graphVariableNames_.insert(name);
    auto graph = std::make_shared<SaverGraph>(shared_from_this(), name, Saver::instance().claimIdentifier(name),
                                              graphName != nullptr ? graphName : "");
    const uint32_t handle = graphIssuer_.add(graph);
    if (handle == nyra::log::PointerHandleMap<SaverGraph>::kNullHandle) return 0;
    graphs_.emplace(handle, std::move(graph));
    return handle;
}

std::shared_ptr<SaverGraph> SaverContext::getGraph(uint32_t handle) const {
    const auto it = graphs_.find(handle);
    return it == graphs_.end() ? nullptr : it->second;
}

uint32_t SaverContext::getGraphHandleByName(const std::string &variableName) const {
    for (const auto &entry : graphs_)
        if (entry.second->getLookupName() == variableName) return entry.first;
    return 0;
}

std::set<uint32_t> SaverContext::graphHandles() const {
    std::set<uint32_t> handles;
    for (const auto &entry : graphs_)
        handles.insert(entry.first);
    return handles;
}

} // namespace nyra::saver
