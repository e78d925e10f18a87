// Start-up of the router: the platform information block that describes the hardware to clients.

#include "log/ApiLog.h"
#include "nyra/lumo/router/Router.h"

namespace nyra::lumo {

Status RouterKestrel::init() {
    return status::kSuccess;
}

} // namespace nyra::lumo
