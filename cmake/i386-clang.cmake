# Tool chain for the fuzzing build: the 32-bit Intel set-up of i386.cmake with clang, whose
# libFuzzer runtime exists for i386.
include(${CMAKE_CURRENT_LIST_DIR}/i386.cmake)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
