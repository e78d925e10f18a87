#include "nyra/lumo/object/GraphSettings.h"

namespace nyra::lumo::object {

bool isFeatureValueSupported(const LumoFeatures &supported, uint32_t feature, uint32_t value) {
    return supported.value(feature) >= value;
}

} // namespace nyra::lumo::object
