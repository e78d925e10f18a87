#ifndef NYRA_LUMO_PROVIDER_ROUTERGRAPHBUILDPORT_H
#define NYRA_LUMO_PROVIDER_ROUTERGRAPHBUILDPORT_H

// The provider's graph-building port: the tensor pipeline's data-format check, input definitions and
// engine constants go to the router the provider holds at the time of the call.

#include <memory>

#include "nyra/lumo/backend/RouterPort.h"
#include "nyra/lumo/object/GraphBuildPort.h"

namespace nyra::lumo {

// The slot is the provider's router member, so a router set or replaced later is the one asked.
std::unique_ptr<object::GraphBuildPort> makeRouterGraphBuildPort(std::unique_ptr<RouterPort> &router);

} // namespace nyra::lumo

#endif
