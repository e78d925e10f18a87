if(NYRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignorelist.txt)
        # clang links a C program with the sanitizers' C runtimes alone, while the C++ libraries it loads
        # (the engine, the test providers) call handlers that only the C++ runtimes hold, and those need the C++
        # library.
        add_link_options($<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime> $<$<LINK_LANGUAGE:C>:-lstdc++>)
    endif()
endif()
if(NYRA_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
# Fuzzing builds (clang): coverage instrumentation for libFuzzer in every object; the targets link the
# fuzzer's main themselves.
option(NYRA_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)
if(NYRA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# clang links its sanitizer and fuzzer runtimes into programs only: a shared library of such a build leaves
# their names for the program to resolve, so only other builds have their shared libraries refuse undefined
# names at link time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (NYRA_SANITIZE OR NYRA_TSAN OR NYRA_FUZZ))
    set(NYRA_NO_UNDEFINED "")
else()
    set(NYRA_NO_UNDEFINED -Wl,--no-undefined)
endif()
