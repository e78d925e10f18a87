# Flags shared by every target of the project.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
# Clang warns of this by default; gcc is told to as well, so a gcc-only build finds it first.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wformat-security)
endif()
if(NYRA_WERROR)
    add_compile_options(-Werror)
endif()
# -O2 -g by default; the kernel library (kxn_asm, every family of src/kestrel/asm) is built at -O3. This is
# the build users get: assert() and the other debug aids are left out of it (the checks that guard input
# from outside are plain code and stay; README.md lists them).
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g -DNDEBUG")
# Operator tables are laid out and checked at compile time; clang's default evaluation budget is far below
# gcc's and would refuse the larger tables.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fconstexpr-steps=268435456>)
endif()
