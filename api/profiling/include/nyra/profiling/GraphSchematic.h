#ifndef NYRA_PROFILING_GRAPHSCHEMATIC_H
#define NYRA_PROFILING_GRAPHSCHEMATIC_H

// The graph schematic written around a finalize that runs with an op-trace profile: before the engine
// finalizes, the engine is asked (option "python_out") to write a schematic named after the graph; after it,
// the file is completed with Python lines relating engine node ids to node names, and with the dependency
// file the engine left beside it.
//
// File names are built from the graph name made safe: a '/' (or a NUL) in the name becomes '_', so the files
// always stay in the chosen directory. Names written into the Python lines are escaped as string literals.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "nyra/foundation/StatusCodes.h"
#include "nyra/lumo/object/LumoGraph.h"

namespace nyra::nyra_profile {

struct SchematicSettings {
    std::optional<bool> enabled;
    std::optional<std::string> outputPath;
    std::optional<std::string> reserved0;
    std::optional<std::string> reserved1;
};

// Sets one option of the graph's engine graph (the router's set-graph-option operation).
using GraphOptionSetter = std::function<Status(const char *name, const char *value)>;

SchematicSettings &schematicState();

// The graph name as a file-name stem that holds no directory part.
std::string schematicFileStem(const std::string &graphName);
std::string schematicFileName(const std::string &graphName);
std::string schematicDependencyFileName(const std::string &graphName);

// Before the engine finalizes; serialized with other finalizes. Failures are warnings only.
void schematicOptionStep(SchematicSettings &settings, const GraphOptionSetter &setOption,
                         const nyra::lumo::object::LumoGraph &graph, bool enabled, uint64_t engineGraphId);
Status handlePythonOutOption(SchematicSettings &settings, const GraphOptionSetter &setOption,
                             const nyra::lumo::object::LumoGraph &graph, const std::string &path,
                             uint64_t engineGraphId);
// After a successful engine finalize; always 0.
Status dumpGraphSchematic(SchematicSettings &settings, const GraphOptionSetter &setOption,
                          const nyra::lumo::object::LumoGraph &graph, bool enabled, uint64_t engineGraphId);

// Hooks of the graph and context pipelines; they do nothing.
Status schematicContextFreeHook(SchematicSettings copy);
void schematicGraphCreatedHook();
void schematicGuardedMapCreatedHook();
void schematicGuardedMapDestroyedHook();
void schematicContextFreeEmptyHook();

} // namespace nyra::nyra_profile

#endif
