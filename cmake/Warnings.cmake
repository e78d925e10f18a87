# Flags shared by every target of the project.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-strict-aliasing)
if(NYRA_WERROR)
    add_compile_options(-Werror)
endif()
# -O2 -g by default; kernels raise themselves to -O3 through nyra_kernel_sources().
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g")
