#include "host/ostra.h"
#include "kxn/log.h"
#include "kxn/os_services.h"

namespace {

constexpr const char *kFile = "os_api";

// Where counter idx keeps its event: the slot word, the slot's bit position, and the position of its
// 2-bit field in pmucfg.
struct SlotPlace {
    std::uint32_t PmuRegs::*slot;
    unsigned slot_shift;
    unsigned cfg_shift;
};

SlotPlace place_of(bool sixteen_bit, unsigned idx) {
    if (sixteen_bit) {
        return {idx < 2 ? &PmuRegs::pmuevtcfg : &PmuRegs::pmuevtcfg1, 16 * (idx % 2), 4 * idx};
    }
    return {idx < 4 ? &PmuRegs::pmuevtcfg : &PmuRegs::pmuevtcfg1, 8 * (idx % 4), 2 * idx};
}

// The upper byte of each 16-bit slot, by counter.
constexpr std::uint32_t kSlotUpperByte[4] = {1, 2, 5, 6};

} // namespace

PmuRegs::PmuRegs(bool sixteen_bit_slots_, bool with_evtcfg1_)
    : sixteen_bit_slots(sixteen_bit_slots_), with_evtcfg1(with_evtcfg1_), pmucfg(ostra_pmu_get(OSTRA_PMUCFG)),
      pmuevtcfg(ostra_pmu_get(OSTRA_PMUEVTCFG)), pmuevtcfg1(with_evtcfg1_ ? ostra_pmu_get(OSTRA_PMUEVTCFG1) : 0) {
    NN_LOG(3, "%s:38:PmuRegs::constr: pmucfg: %08lx, pmuevtcfg: %08lx, pmuevtcfg1: %08lx\n", kFile,
           static_cast<unsigned long>(pmucfg), static_cast<unsigned long>(pmuevtcfg),
           static_cast<unsigned long>(pmuevtcfg1));
}

void PmuRegs::write_regs() {
    NN_LOG(3, "%s:44:PmuRegs::write_regs: pmucfg: %08lx, pmuevtcfg: %08lx, pmuevtcfg1: %08lx\n", kFile,
           static_cast<unsigned long>(pmucfg), static_cast<unsigned long>(pmuevtcfg),
           static_cast<unsigned long>(pmuevtcfg1));
    ostra_pmu_set(OSTRA_PMUCFG, pmucfg);
    ostra_pmu_set(OSTRA_PMUEVTCFG, pmuevtcfg);
    if (with_evtcfg1) ostra_pmu_set(OSTRA_PMUEVTCFG1, pmuevtcfg1);
}

std::uint32_t PmuRegs::get_event(unsigned idx) const {
    if (idx > (sixteen_bit_slots ? 3u : 7u)) return ~0u;
    const SlotPlace p = place_of(sixteen_bit_slots, idx);
    const std::uint32_t low = (this->*p.slot >> p.slot_shift) & 0xFFu;
    const std::uint32_t high = (pmucfg >> p.cfg_shift) & 0x3u;
    return low | high << 8;
}

void PmuRegs::set_event(unsigned idx, unsigned event) {
    idx %= sixteen_bit_slots ? 4u : 8u;
    const SlotPlace p = place_of(sixteen_bit_slots, idx);
    std::uint32_t &slot = this->*p.slot;
    if (sixteen_bit_slots) {
        slot = (slot & ~(0xFFFFu << p.slot_shift)) | ((event & 0xFFu) | kSlotUpperByte[idx] << 8) << p.slot_shift;
    } else {
        slot = (slot & ~(0xFFu << p.slot_shift)) | (event & 0xFFu) << p.slot_shift;
    }
    pmucfg = (pmucfg & ~(0x3u << p.cfg_shift)) | ((event >> 8) & 0x3u) << p.cfg_shift;
    NN_LOG(11, "%s:122:event: %lu, ctr idx: %lu, pmuevtcfg: %08lx, pmucfg: %08lx\n\n", kFile,
           static_cast<unsigned long>(event), static_cast<unsigned long>(idx), static_cast<unsigned long>(slot),
           static_cast<unsigned long>(pmucfg));
}
