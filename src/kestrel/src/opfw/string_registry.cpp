// Interned operator names. Interning is rare (restore and registration time) and serialised by one
// process-wide lock; the texts never move, so tags stay valid for the life of the registry.

#include <cstring>
#include <stdexcept>

#include "kxn/op_registry.h"
#include "kxn/os_sync.h"

namespace kxn {

template <typename Hash> char *string_registry_two<Hash>::need_bulk(unsigned n) {
    if (n > BULKN) throw std::length_error("string too long");
    if (current_ != nullptr && used_ + n <= BULKN) {
        char *p = current_ + used_;
        used_ += n;
        return p;
    }
    // The rest of the previous chunk stays empty: texts are never split across chunks.
    chunks_.emplace_back(); // value-initialised: zero-filled
    current_ = chunks_.back().data();
    used_ = n;
    return current_;
}

template <typename Hash> auto string_registry_two<Hash>::map_str(std::string_view s) -> const Entry * {
    if (s.empty()) return &empty_string_node;
    const auto it = map_.find(s);
    if (it != map_.end()) return &*it;
    const unsigned n = static_cast<unsigned>(s.size());
    if (s.size() >= BULKN) throw std::length_error("string too long"); // before n + 1 could wrap
    char *p = need_bulk(n + 1);
    std::memcpy(p, s.data(), n);
    p[n] = '\0';
    return &*map_.emplace(std::string_view(p, n), get_hash(s)).first;
}

template <typename Hash> auto string_registry_two<Hash>::map_str_checked(std::string_view s) const -> const Entry * {
    if (s.empty()) return &empty_string_node;
    const auto it = map_.find(s);
    return it != map_.end() ? &*it : &empty_string_node;
}

template <typename Hash> void string_registry_two<Hash>::clear() {
    map_.clear();
    if (chunks_.empty()) {
        current_ = nullptr;
    } else {
        chunks_.erase(std::next(chunks_.begin()), chunks_.end());
        current_ = chunks_.front().data();
    }
    used_ = 0;
}

template class string_registry_two<opname_hash_ns::opname_hash_functor>;

OpnameRegistry *string_tag_t::globalStringReg = nullptr;

namespace {

nn_mutex g_intern_lock;

class InternGuard {
public:
    InternGuard() { nn_mutex_lock(&g_intern_lock); }
    ~InternGuard() { nn_mutex_unlock(&g_intern_lock); }
    InternGuard(const InternGuard &) = delete;
    InternGuard &operator=(const InternGuard &) = delete;
};

} // namespace

OpnameRegistry *string_tag_t::get_stringreg_func() {
    static OpnameRegistry registry;
    globalStringReg = &registry;
    return &registry;
}

string_tag_t string_tag_t::map_str(std::string_view s) {
    InternGuard g;
    return string_tag_t(get_stringreg_func()->map_str(s));
}

string_tag_t string_tag_t::map_str_checked(std::string_view s) {
    InternGuard g;
    return string_tag_t(get_stringreg_func()->map_str_checked(s));
}

bool string_tag_t::operator==(std::string_view s) const {
    return e_->first.size() == s.size() && (s.empty() || std::memcmp(e_->first.data(), s.data(), s.size()) == 0);
}

bool string_tag_t::operator==(char const *s) const {
    return std::strcmp(e_->first.data(), s) == 0;
}

string_tag_t make_opname(char const *op, char const *package) {
    if (op == nullptr) return string_tag_t();
    const std::string_view name(op);
    if (name.starts_with('$') || name.find("::") != std::string_view::npos) return string_tag_t::map_str(name);
    std::string full(package != nullptr ? package : "");
    full += "::";
    full += name;
    return string_tag_t::map_str(full);
}

} // namespace kxn
