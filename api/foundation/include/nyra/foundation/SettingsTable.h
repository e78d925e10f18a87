/*
 * Holds a fixed number of typed settings that many threads may read at once while a write has the
 * table to itself. The typed getters and setters are thin names over the private templates get and
 * set, which check the index, the stored type and how the slot was last set. A Reader goes through
 * the same unlocked getter, with readTogether holding the lock around the whole call. writeDefault
 * turns a row of the slot tables into a set with status DEFAULT, so it may run after an override
 * without undoing it.
 */
#ifndef NYRA_FOUNDATION_SETTINGSTABLE_H
#define NYRA_FOUNDATION_SETTINGSTABLE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>
#include <variant>

#include "log/ApiLog.h"
#include "nyra/foundation/SettingSlots.h"

namespace nyra {

// How a slot was set.
inline constexpr uint32_t kSettingUnset = 0;
inline constexpr uint32_t kSettingDefault = 1;
// Outranks kSettingDefault: an override replaces any earlier value of the same type, while a
// default replaces only an unset slot or another default.
inline constexpr uint32_t kSettingOverride = 2;

// N numbered slots, each a typed value with how it was set and an apply mark, under one reader-writer lock.
// A default never replaces an explicit value; refusals are logged, never reported.
template <size_t N> class SettingsTable {
public:
    using Value = std::variant<bool, uint32_t, uint64_t>;

    // No conversion takes place: asking for a type other than the stored one logs an error and
    // gives false or 0, so getUint64 on a slot set with setUint32 returns 0. An unset slot gives
    // the same answer without a log.
    bool getBool(size_t index) const { return get<bool>(index); }
    uint32_t getUint32(size_t index) const { return get<uint32_t>(index); }
    uint64_t getUint64(size_t index) const { return get<uint64_t>(index); }

    void setBool(size_t index, bool value, uint32_t status, uint32_t mark) { set<bool>(index, value, status, mark); }
    void setUint32(size_t index, uint32_t value, uint32_t status, uint32_t mark) {
        set<uint32_t>(index, value, status, mark);
    }
    void setUint64(size_t index, uint64_t value, uint32_t status, uint32_t mark) {
        set<uint64_t>(index, value, status, mark);
    }

    // Several slots read under one hold of the lock: `read` is called with a Reader whose getters answer as
    // the table's do, and what it returns is returned.
    class Reader {
    public:
        bool getBool(size_t index) const { return table_.template unlockedGet<bool>(index); }
        uint32_t getUint32(size_t index) const { return table_.template unlockedGet<uint32_t>(index); }
        uint64_t getUint64(size_t index) const { return table_.template unlockedGet<uint64_t>(index); }
        // Whether a set of `value` with `status` that keeps the mark would leave the slot as it is.
        template <typename T> bool holds(size_t index, T value, uint32_t status) const {
            // Out of range is simply false here, with no log line, unlike in the getters.
            if (index >= N) return false;
            const Slot &s = table_.slots_[index];
            // The type test has to precede std::get, which throws when the variant holds another
            // type. Status counts too: a slot holding 5 as a default does not hold 5 as an
            // override.
            return s.status == status && std::holds_alternative<T>(s.value) && std::get<T>(s.value) == value;
        }

    private:
        friend class SettingsTable;
        explicit Reader(const SettingsTable &table) : table_(table) {}
        // A plain reference that owns no lock, so a Reader must not outlive the readTogether call
        // that made it.
        const SettingsTable &table_;
    };
    // The shared lock lasts until read has returned, so no set can fall between two of its reads.
    // Inside read, use only the Reader: the table's own getters and setters would lock the same
    // mutex again on the same thread.
    template <typename F> auto readTogether(F &&read) const {
        std::shared_lock lock(mutex_);
        return read(Reader(*this));
    }

    uint32_t getStatus(size_t index) const {
        std::shared_lock lock(mutex_);
        if (index >= N) return outOfBoundQuery(index);
        return slots_[index].status;
    }
    uint32_t getMark(size_t index) const {
        std::shared_lock lock(mutex_);
        if (index >= N) return outOfBoundQuery(index);
        return slots_[index].mark;
    }

    static constexpr size_t size() { return N; }

private:
    // Until the first accepted set, value is the variant's first alternative, a false bool, and
    // says nothing about the slot's type.
    struct Slot {
        uint32_t status = kSettingUnset;
        Value value;
        uint32_t mark = 0;
    };

    // The case numbers follow the order of the types in Value and must change with it.
    static const char *storedTypeName(const Value &v) {
        switch (v.index()) {
        case 0:
            return typeid(bool).name();
        case 1:
            return typeid(uint32_t).name();
        case 2:
            return typeid(uint64_t).name();
        default:
            return "unknown";
        }
    }

    // The 0 equals kSettingUnset, so for getStatus an index out of range looks like a slot never
    // set; only the log tells them apart.
    static uint32_t outOfBoundQuery(size_t index) {
        apiLog(kApiLogError, " <E> Attempted to check existance of an out-of-bound setting %zu\n", index);
        return 0;
    }

    template <typename T> T get(size_t index) const {
        std::shared_lock lock(mutex_);
        return unlockedGet<T>(index);
    }

    // The caller must hold mutex_, shared or exclusive.
    template <typename T> T unlockedGet(size_t index) const {
        if (index >= N) {
            apiLog(kApiLogError, " <E> Attempted to get an out-of-bound setting %zu\n", index);
            return T{};
        }
        const Slot &s = slots_[index];
        // Tested before the type, because an unset slot holds a bool and would otherwise log a
        // type mismatch for every integer getter.
        if (s.status == kSettingUnset) return T{};
        if (!std::holds_alternative<T>(s.value)) {
            apiLog(kApiLogError, " <E> Attempted to get a different type %s for setting %zu of type %s\n",
                   typeid(T).name(), index, storedTypeName(s.value));
            return T{};
        }
        return std::get<T>(s.value);
    }

    template <typename T> void set(size_t index, T value, uint32_t status, uint32_t mark) {
        if (status != kSettingDefault && status != kSettingOverride) {
            apiLog(kApiLogError, " <E> Setting error, status is %zu, it should be OVERRIDE(%zu) or DEFAULT(%zu)\n",
                   static_cast<size_t>(status), static_cast<size_t>(kSettingOverride),
                   static_cast<size_t>(kSettingDefault));
            return;
        }
        // Exclusive, so that no reader sees a new status beside an old value or mark.
        std::unique_lock lock(mutex_);
        if (index >= N) {
            apiLog(kApiLogError, " <E> Attempted to set an out-of-bound setting %zu, bound is %zu\n", index, N);
            return;
        }
        Slot &s = slots_[index];
        // The first accepted set fixes the slot's type for good, as nothing returns a slot to
        // unset. After setUint32, a setBool on the same slot is refused whatever its status.
        if (s.status != kSettingUnset) {
            if (!std::holds_alternative<T>(s.value)) {
                apiLog(kApiLogError, " <E> Attempted to set a different type %s for setting %zu of type %s\n",
                       typeid(T).name(), index, storedTypeName(s.value));
                return;
            }
            if (status == kSettingDefault && s.status == kSettingOverride) {
                apiLog(kApiLogWarning,
                       " <W> Attempted to set a default value of type %s for setting %zu which is already set\n",
                       typeid(T).name(), index);
                return;
            }
        }
        s.status = status;
        s.value = value;
        // A mark of 2 means "keep", so 2 itself can never be stored as a mark.
        if (mark != kKeepMark) s.mark = mark;
    }

    // Mutable because the const getters lock it too.
    mutable std::shared_mutex mutex_;
    std::array<Slot, N> slots_{};
};

// The tables of the API objects.
using GraphLumoSettings = SettingsTable<graph_setting::kCount>;
using ContextSettings = SettingsTable<context_setting::kCount>;
using DeviceSettings = SettingsTable<device_setting::kCount>;

// Writes a slot's default in its type with status DEFAULT; a slot without a default stays as it is.
template <size_t N> void writeDefault(SettingsTable<N> &table, const SettingFacts &row) {
    // Rows without a default are skipped, so their slots stay unset and remain open to a first set
    // of any type.
    if (!row.defaulted) return;
    switch (row.type) {
    case SettingType::Bool:
        table.setBool(row.slot, row.value != 0, kSettingDefault, row.mark);
        break;
    case SettingType::U32:
        // Table values are 64 bits wide; a U32 row keeps the low 32.
        table.setUint32(row.slot, static_cast<uint32_t>(row.value), kSettingDefault, row.mark);
        break;
    case SettingType::U64:
        table.setUint64(row.slot, row.value, kSettingDefault, row.mark);
        break;
    }
}
using TensorSettings = SettingsTable<6>;

} // namespace nyra

#endif
