if(NYRA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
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
