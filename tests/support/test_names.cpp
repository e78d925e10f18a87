#include "support/test_names.h"

namespace support {

std::string test_name_of(std::string_view text, size_t index) {
    std::string s;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            s += c;
        else if (c == '*')
            s += 'x';
        else if (!s.empty() && s.back() != '_')
            s += '_';
    }
    while (!s.empty() && s.back() == '_')
        s.pop_back();
    return s.empty() ? "case" + std::to_string(index) : s;
}

} // namespace support
