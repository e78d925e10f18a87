// Test names made from a case's description, for the name generators of parameterized suites: GoogleTest takes
// letters, digits and '_' only, and a name that holds the case's printed value would change from run to run.
#pragma once

#include <string>
#include <string_view>

namespace support {

// The letters and digits of text, each other run of characters as one '_' ('*' as 'x', as in "Add*2"), with none
// at the end; "case<index>" when nothing is left.
std::string test_name_of(std::string_view text, size_t index);

} // namespace support
