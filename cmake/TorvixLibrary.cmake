# torvix_library(<name> [DEPS <targets>...] [WIN_DEPS <targets or system libs>...])
#
# One static library per folder, named torvix_<name>. Sources are found by
# convention so that adding a file never means editing a list:
#   <folder>/*.cpp       portable code (no Windows header): every build
#   <folder>/win/*.cpp   Windows implementations: the two Windows builds only
#   <folder>/posix/*.cpp host stand-ins for a Windows implementation: native build only
# Headers sit beside their sources and are included from the repository root
# ("core/Log.h", "core/win/WinHandle.h").
function(torvix_library name)
  cmake_parse_arguments(A "" "" "DEPS;WIN_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(TORVIX_WINDOWS)
    file(GLOB win_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp")
    list(APPEND sources ${win_sources})
  else()
    file(GLOB posix_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/posix/*.cpp")
    list(APPEND sources ${posix_sources})
  endif()
  set(target torvix_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} ${scope} torvix_options ${A_DEPS})
  if(TORVIX_WINDOWS AND A_WIN_DEPS)
    target_link_libraries(${target} ${scope} ${A_WIN_DEPS})
  endif()
endfunction()
