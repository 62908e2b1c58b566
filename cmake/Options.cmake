# Language level, warnings and the per-build switches.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT DEFINED TORVIX_WINDOWS)
  set(TORVIX_WINDOWS OFF)
endif()
option(TORVIX_BUILD_TESTS "Build the test executables" ON)
option(TORVIX_BUILD_BENCH "Build the benchmarks (the codec natively, the toolkit for Windows)" OFF)
option(TORVIX_SANITIZE "Build with AddressSanitizer and UBSan (native only)" OFF)
option(TORVIX_FUZZ "Build the libFuzzer targets (native clang only)" OFF)

if(TORVIX_WINDOWS)
  enable_language(RC)
endif()

if(TORVIX_SANITIZE)
  # Global, so that GoogleTest and every library agree on the instrumented runtime.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TORVIX_FUZZ)
  # A UBSan report ends the run like any other finding, instead of scrolling past.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings for the project's own code only (dependencies build with their defaults).
add_library(torvix_options INTERFACE)
target_compile_options(torvix_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(torvix_options INTERFACE -Werror)
endif()
if(TORVIX_WINDOWS)
  target_compile_definitions(torvix_options INTERFACE TORVIX_WINDOWS=1)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_compile_definitions(torvix_options INTERFACE TORVIX_WIN32_PRODUCT=1)
  endif()
endif()
