# x86_64 Windows build: the same program as the product, plus every test, run under Wine.
set(TORVIX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
