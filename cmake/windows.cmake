# What the Windows cross build takes from the build machine, without ever putting its
# /usr/include on the include path: googletest built from source with the cross compiler, and
# the header-only CLI11 and nlohmann-json through folders that hold only them.
if(QV_FUZZ)
  message(FATAL_ERROR "The fuzz targets need clang's libFuzzer; they are not built for Windows")
endif()

# The C runtime's reentrant time functions (localtime_r) under their POSIX names.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# 64-bit file sizes from stat(): a firmware file of 4 GiB and more must not look small.
add_compile_definitions(_FILE_OFFSET_BITS=64)
# mingw-w64's own C99 printf family, so that %zu, %lld and friends format as on Linux.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# Every program is one .exe that needs no DLL beyond Windows' own.
add_link_options(-static)

set(QV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "googletest sources to build")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${QV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# qv_header_only(target header_folder...): an imported interface target whose include folder
# holds links to just these folders of the build machine's /usr/include.
function(qv_header_only target)
  string(MAKE_C_IDENTIFIER "${target}" folder)
  set(root ${CMAKE_BINARY_DIR}/header-only/${folder})
  file(MAKE_DIRECTORY ${root})
  foreach(sub IN LISTS ARGN)
    if(NOT EXISTS /usr/include/${sub})
      message(FATAL_ERROR "/usr/include/${sub} is missing (install the package that has it)")
    endif()
    file(CREATE_LINK /usr/include/${sub} ${root}/${sub} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${root}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${root})
endfunction()

qv_header_only(CLI11::CLI11 CLI)
qv_header_only(nlohmann_json::nlohmann_json nlohmann)
