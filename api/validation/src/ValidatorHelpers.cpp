// The small helpers the backend validators share: midpoints, truncations, the axis set and the scalar
// readings.

#include <cmath>
#include <cstring>
#include <limits>

#include "nyra/validation/NativeOpValidator.h"

namespace nyra::validation {

int32_t ufixedMidpoint(uint32_t dataType) {
    if ((dataType & 0xF00u) != 0x400u) return 0;
    const int width = static_cast<int>((dataType >> 4) & 0xFu) * 10 + static_cast<int>(dataType & 0xFu);
    const double value = std::pow(2.0, width - 1);
    if (!(value < 2147483647.0)) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value); // width 0 gives 0.5, truncated to 0
}

uint32_t truncToU32(float x) {
    if (std::isnan(x) || x >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
    if (!(x > 0.0f)) return 0;
    return static_cast<uint32_t>(x);
}

int printInt(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int>(value);
}

bool AxisSet::has(uint32_t index) const {
    for (uint32_t i = 0; i < size; ++i)
        if (members[i] == index) return true;
    return false;
}

void AxisSet::insert(uint32_t index) {
    if (has(index) || size == kCapacity) return;
    members[size++] = index;
}

void addAxesFromEnd(uint32_t rank, const uint32_t *values, uint32_t count, AxisSet &axes) {
    if (values == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = values[i];
        if (a - 1u < rank)
            axes.insert(rank - a);
        else if (a == 0 && rank > 3)
            axes.insert(0);
    }
}

uint8_t scalarAsUint8(const Nyra_Scalar_t &s) {
    const uint32_t type = static_cast<uint32_t>(s.dataType);
    const uint32_t cls = type >> 8, width = type & 0xFFu;
    if (cls == 0 || cls == 1) {
        if (width == 0x08) return s.uint8Value;
        if (width == 0x16) return static_cast<uint8_t>(s.uint16Value);
        if (width == 0x32) return static_cast<uint8_t>(s.uint32Value);
        return 0;
    }
    if (type == NYRA_DATATYPE_FLOAT_32) return static_cast<uint8_t>(truncToU32(s.floatValue));
    if (type == NYRA_DATATYPE_BOOL_8) return s.bool8Value;
    return 0;
}

bool scalarIsNonZero(const Nyra_Scalar_t &s) {
    const uint32_t type = static_cast<uint32_t>(s.dataType);
    const uint32_t cls = type >> 8, width = type & 0xFFu;
    if (cls == 0 || cls == 1) {
        if (width == 0x08) return s.uint8Value != 0;
        if (width == 0x16) return s.uint16Value != 0;
        if (width == 0x32) return s.uint32Value != 0;
        return false;
    }
    if (type == NYRA_DATATYPE_FLOAT_32) return s.floatValue != 0.0f;
    if (type == NYRA_DATATYPE_BOOL_8) return s.bool8Value != 0;
    return false;
}

uint32_t paramScalarWord(const Nyra_Param_t &p) {
    if (p.paramType == NYRA_PARAMTYPE_TENSOR) return 0;
    const Nyra_Scalar_t &s = p.scalarParam;
    switch (s.dataType) {
    case NYRA_DATATYPE_INT_8:
        return static_cast<uint32_t>(static_cast<int32_t>(s.int8Value));
    case NYRA_DATATYPE_INT_16:
        return static_cast<uint32_t>(static_cast<int32_t>(s.int16Value));
    case NYRA_DATATYPE_INT_32:
    case NYRA_DATATYPE_UINT_32:
        return s.uint32Value;
    case NYRA_DATATYPE_UINT_8:
    case NYRA_DATATYPE_BOOL_8:
        return s.uint8Value;
    case NYRA_DATATYPE_UINT_16:
        return s.uint16Value;
    case NYRA_DATATYPE_FLOAT_32:
        return truncToU32(s.floatValue);
    default:
        return 0;
    }
}

const Nyra_Param_t *findParam(const Nyra_OpConfig_t &c, const char *name) {
    if (c.version != NYRA_OPCONFIG_VERSION_1 || c.v1.params == nullptr || name == nullptr) return nullptr;
    for (uint32_t i = 0; i < c.v1.numOfParams; ++i) {
        const Nyra_Param_t &p = c.v1.params[i];
        if (p.name != nullptr && std::strcmp(p.name, name) == 0) return &p;
    }
    return nullptr;
}

bool paramTypeAgrees(const Nyra_Param_t &p, uint32_t type) {
    if (p.paramType == NYRA_PARAMTYPE_SCALAR) return static_cast<uint32_t>(p.scalarParam.dataType) == type;
    if (p.paramType == NYRA_PARAMTYPE_TENSOR) return static_cast<uint32_t>(p.tensorParam.v1.dataType) == type;
    return true;
}

} // namespace nyra::validation
