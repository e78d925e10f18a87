// Buffer: half-precision frames with an optional boolean input, and the parameters that say how big the
// buffer is, along which axis, and in which of the two non-blocking modes it runs.

#include "log/ApiLog.h"
#include "nyra/validation/ValidatorFrame.h"

namespace nyra::validation {

namespace {

using namespace frame;

Status bufferParams(const Nyra_OpConfig_t &c) {
    if (findParam(c, "buffer_size") == nullptr || findParam(c, "buffer_dim") == nullptr) {
        logNullMandatory();
        return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
    }
    const Nyra_Param_t *mode = findParam(c, "mode");
    if (mode == nullptr) {
        apiLog(kApiLogError, " <E> Buffer: Default mode BLOCKING not supported in LUMO\n");
        return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
    }
    // Only NON_BLOCKING_LEFT (1) and NON_BLOCKING_RIGHT (2); a type the decoding does not read gives 0.
    if (paramScalarWord(*mode) - 1u <= 1u) return NYRA_SUCCESS;
    apiLog(kApiLogError, " <E> BLOCKING mode 0 not supported\n");
    return NYRA_OP_PACKAGE_ERROR_VALIDATION_FAILURE;
}

constexpr Step kProgram[] = {tensorKind(in(0)), tensorKind(in(1)),       kOutputStage, tensorKind(out(0)), kQuantStage,
                             kParamStage,       paramRule(&bufferParams)};

} // namespace

Status validateBuffer(const Nyra_OpConfig_t *config) {
    static const ValidatorTable table("Buffer", false,
                                      {{{NYRA_DATATYPE_FLOAT_16},
                                        NYRA_DATATYPE_FLOAT_16,
                                        Label::kFp16,
                                        kProgram,
                                        1,
                                        NYRA_DATATYPE_BOOL_8,
                                        Abandon::kNoCombination}});
    return table.validate(config);
}

} // namespace nyra::validation
