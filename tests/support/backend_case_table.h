#ifndef TESTS_SUPPORT_BACKEND_CASE_TABLE_H
#define TESTS_SUPPORT_BACKEND_CASE_TABLE_H

// Tables of backend validator cases: each builds a configuration, names the SoC the validators see, and
// states the status, the error lines in order and verbose lines that must appear in order. The SoC is a
// table model chosen by its first core, or one whose record the case changes for its length (a first core
// with FP16 support on an architecture-68 chip, model 39 likewise, a record without a per-core entry).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "nyra/soc/SocInfo.h"
#include "support/backend_validation_run.h"

namespace support {

// A SoC record changed for the length of a scope and put back after it.
class SocRecordPatch {
public:
    explicit SocRecordPatch(int32_t model) : model_(model), saved_(record().dspInfos) {}
    ~SocRecordPatch() { record().dspInfos = saved_; }
    SocRecordPatch(const SocRecordPatch &) = delete;
    SocRecordPatch &operator=(const SocRecordPatch &) = delete;

    void firstCore(bool fp16, uint32_t arch) {
        nyra::DspInfo &core = record().dspInfos.front();
        core.capabilityFlags[nyra::DspInfo::kFp16] = fp16;
        core.arch = arch;
    }
    void noCores() { record().dspInfos.clear(); }

private:
    // The table is the process's own object; only its accessor is const.
    nyra::SocRecord &record() {
        auto &records = const_cast<std::map<int32_t, nyra::SocRecord> &>(nyra::socInfoInstance().table.records());
        return records.at(model_);
    }
    int32_t model_;
    std::vector<nyra::DspInfo> saved_;
};

enum class Soc {
    kArch73,     // a table model with FP16 and architecture 73
    kArch69,     // FP16 and architecture 69
    kArch68,     // architecture 68, its first core made to report FP16
    kModel39,    // model 39 (architecture 68) made to report FP16
    kArch68Bare, // architecture 68 as the table has it, no FP16
    kModel30,    // FP16 without a query; the record of an id the table lacks (architecture 0)
    kModel0,     // the value the registry sets: the unknown record
    kNoCore,     // a table model whose record has no per-core entry
};

struct BackendCase {
    std::string what;
    std::function<void(OpConfigBuilder &)> build;
    uint64_t status;
    std::vector<std::string> errors; // the level-1 lines, in order
    Soc soc = Soc::kArch73;
    std::vector<std::string> verbose{}; // lines that must appear in this order among all lines
};

inline std::string valueLine(int64_t value, int64_t expected) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected equal to " +
           std::to_string(expected) + ".\n";
}
inline std::string atLeastLine(int64_t value, int64_t least) {
    return " <E> [4294967295] has incorrect Value " + std::to_string(value) + ", expected >= " + std::to_string(least) +
           ".\n";
}
inline std::string rankLine(uint32_t rank) {
    return " <E> [4294967295] has incorrect Rank " + std::to_string(rank) + ".\n";
}
inline std::string bannerLine(const std::string &label) {
    return " <V> Validating Op op0 with precision " + label + "\n";
}
inline const std::string kNonStatic = " <E> Received non-Static for tensor at index 4294967295.\n";
inline const std::string kDynamicAxes = " <E> Tensor has incorrect dynamic dimensions \n\n";
inline const std::string kDynamicMismatch = " <E> Input and Output Tensor dynamic dimensions mismatch!\n\n";

inline bool inOrder(const std::vector<std::string> &lines, const std::vector<std::string> &wanted) {
    size_t at = 0;
    for (const auto &l : lines)
        if (at < wanted.size() && l == wanted[at]) ++at;
    return at == wanted.size();
}

inline uint32_t modelFor(Soc soc, std::optional<SocRecordPatch> &patch) {
    const auto model = [](bool fp16, uint32_t arch) {
        const int32_t m = socModelWith(fp16, arch);
        EXPECT_GT(m, 0) << "no table model with fp16 " << fp16 << " and architecture " << arch;
        return m;
    };
    switch (soc) {
    case Soc::kArch73:
        return static_cast<uint32_t>(model(true, 73));
    case Soc::kArch69:
        return static_cast<uint32_t>(model(true, 69));
    case Soc::kArch68: {
        const int32_t m = model(false, 68);
        patch.emplace(m).firstCore(true, 68);
        return static_cast<uint32_t>(m);
    }
    case Soc::kModel39:
        patch.emplace(39).firstCore(true, 68);
        return 39;
    case Soc::kArch68Bare:
        return static_cast<uint32_t>(model(false, 68));
    case Soc::kModel30:
        return nyra::validation::kSocModelFp16Exempt;
    case Soc::kModel0:
        return 0;
    case Soc::kNoCore: {
        const int32_t m = model(true, 73);
        patch.emplace(m).noCores();
        return static_cast<uint32_t>(m);
    }
    }
    return 0;
}

// Quantization of operand `i` as the cases set it.
inline std::vector<Nyra_ScaleOffset_t> pairs(size_t n, float scale, int32_t offset) {
    return std::vector<Nyra_ScaleOffset_t>(n, Nyra_ScaleOffset_t{scale, offset});
}
inline void setType(OpConfigBuilder &b, size_t i, Nyra_TensorType_t type) {
    b.inputAt(i).v1.type = type;
}
inline void perAxis(OpConfigBuilder &b, size_t i, int32_t axis, std::vector<Nyra_ScaleOffset_t> values) {
    b.inputAt(i) = b.axisScaleOffset(b.inputAt(i), axis, std::move(values));
}
inline void bwAxis(OpConfigBuilder &b, size_t i, uint32_t bits, int32_t axis, size_t n, float scale = 0.5f) {
    b.inputAt(i) =
        b.bwAxisScaleOffset(b.inputAt(i), bits, axis, std::vector<float>(n, scale), std::vector<int32_t>(n, 0));
}
inline void bwPlain(OpConfigBuilder &b, size_t i, uint32_t bits, int32_t offset = 0) {
    b.inputAt(i) = b.bwScaleOffset(b.inputAt(i), bits, 0.5f, offset);
}
inline void perTensor(OpConfigBuilder &b, size_t i, float scale, int32_t offset) {
    b.inputAt(i) = b.scaleOffset(b.inputAt(i), scale, offset);
}
// A block-expansion record of n pairs with these offsets; storage and block scale bits as given.
inline Nyra_BlockwiseExpansion_t &blockExpansion(OpConfigBuilder &b, size_t i, int32_t axis, size_t n, uint32_t storage,
                                                 uint32_t bits, int32_t offset = 0) {
    b.inputAt(i) = b.blockwiseExpansion(b.inputAt(i), axis, pairs(n, 0.5f, offset), 2, bits, {1, 2, 3, 4});
    Nyra_BlockwiseExpansion_t &e = *b.inputAt(i).v1.quantizeParams.blockwiseExpansion;
    e.blockScaleStorageType = static_cast<Nyra_BlockwiseExpansionBlockScaleStorageType_t>(storage);
    return e;
}

// Each case through the validator map's dispatch, as validateNativeOps reaches it after the core stage.
inline void runBackendCases(const char *type, std::span<const BackendCase> cases) {
    for (const BackendCase &c : cases) {
        SCOPED_TRACE(std::string(type) + ": " + c.what);
        BackendValidationRun run;
        std::optional<SocRecordPatch> patch;
        run.setModel(modelFor(c.soc, patch));
        OpConfigBuilder b(type);
        c.build(b);
        const Nyra_OpConfig_t &config = b.config();
        run.clear();
        const uint64_t status = nyra::validation::validateOpConfigWithValidatorMap(
            &nyra::validation::NativeOpValidatorRegistry::instance().validatorMap, &config);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(run.lines(1), c.errors);
        EXPECT_TRUE(inOrder(run.lines(), c.verbose)) << testing::PrintToString(run.lines());
    }
}

} // namespace support

#endif
