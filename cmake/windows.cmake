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
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)  # the ledger tests use its matchers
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

# ---- The programs' Windows resources -------------------------------------------------------
# Every Windows program carries an application manifest (common controls 6, per-monitor DPI
# awareness, asInvoker, the Windows versions it is written for), version information that says
# what its --version says (the project version and the git commit, written at build time by
# cmake/git_version.cmake) and the project's icon. The templates are in packaging/windows/;
# packaging/windows/CMakeLists.txt applies them.
enable_language(RC)
# windres knows none of the compilers' warning options that add_compile_options() gives every
# language; it gets the definitions and include folders only.
set(CMAKE_RC_COMPILE_OBJECT "<CMAKE_RC_COMPILER> -O coff <DEFINES> <INCLUDES> <SOURCE> <OBJECT>")

# Programs of the build machine (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM is NEVER): librsvg2-bin and
# icoutils draw the icon, icoutils' wrestool reads the resources back in the checks.
find_program(QV_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QV_ICOTOOL icotool REQUIRED)

# The names the programs' version information and the installer show.
set(QV_WINDOWS_PRODUCT "qor.vemo Configurator")
set(QV_WINDOWS_PUBLISHER "Kervan")
set(QV_WINDOWS_COPYRIGHT "Copyright 2026 Kervan")

set(QV_WINDOWS_RESOURCES_DIR ${CMAKE_BINARY_DIR}/windows-resources)
set(QV_WINDOWS_ICON ${QV_WINDOWS_RESOURCES_DIR}/qorvemo.ico)
set(QV_WINDOWS_VERSION_RC_H ${QV_WINDOWS_RESOURCES_DIR}/version.rc.h)
# The sizes Windows asks a program's icon for: the small icon (16, 24 at 150 %), the large one
# (32, 48 at 150 %) and Explorer's big tiles (256, kept as PNG as Windows wants it there).
set(QV_WINDOWS_ICON_SIZES 16 24 32 48 256)

set(svg ${PROJECT_SOURCE_DIR}/src/gui/icons/qorvemo.svg)
set(draw_commands)
set(small_pngs)
foreach(size IN LISTS QV_WINDOWS_ICON_SIZES)
  set(png ${QV_WINDOWS_RESOURCES_DIR}/icon-${size}.png)
  list(APPEND draw_commands COMMAND ${QV_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${svg})
  if(size EQUAL 256)
    set(big_png ${png})
  else()
    list(APPEND small_pngs ${png})
  endif()
endforeach()
add_custom_command(OUTPUT ${QV_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_WINDOWS_RESOURCES_DIR}
  ${draw_commands}
  COMMAND ${QV_ICOTOOL} -c -o ${QV_WINDOWS_ICON} ${small_pngs} --raw=${big_png}
  DEPENDS ${svg}
  COMMENT "Windows icon from qorvemo.svg"
  VERBATIM)
# The header is rewritten at every build but changes only with the commit (as version.cpp).
add_custom_target(qv_windows_version_rc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QV_WINDOWS_RESOURCES_DIR}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUT=${QV_WINDOWS_VERSION_RC_H}
          -DVERSION=${PROJECT_VERSION} -DFORMAT=rc -P ${PROJECT_SOURCE_DIR}/cmake/git_version.cmake
  BYPRODUCTS ${QV_WINDOWS_VERSION_RC_H}
  COMMENT "Version text for the Windows resources"
  VERBATIM)
add_custom_target(qv_windows_resource_files DEPENDS ${QV_WINDOWS_ICON})
add_dependencies(qv_windows_resource_files qv_windows_version_rc)

# The icon group's resource id. The target's own sources see it as QV_RESOURCE_ICON; a window
# class takes the icon with
#   LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(QV_RESOURCE_ICON))
# (LoadImageW at GetSystemMetrics(SM_CXSMICON) for the small one).
set(QV_WINDOWS_ICON_ID 101)

# qv_windows_resources(<target> [<file description>]): compiles the manifest, the version
# information (FileDescription <file description>, by default the product's name) and the
# project's icon into <target>, an executable. The program's own resources, if it has any, must
# not use RT_MANIFEST id 1, VS_VERSION_INFO or the icon's id. A second call for the same target
# is ignored: packaging/windows/CMakeLists.txt calls it for every program the installer takes,
# so a program's own CMakeLists need not, but may, with its own description.
function(qv_windows_resources target)
  get_target_property(done ${target} QV_WINDOWS_RESOURCES)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES QV_WINDOWS_RESOURCES ON)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "EXECUTABLE")
    message(FATAL_ERROR "qv_windows_resources: ${target} is no executable")
  endif()
  set(QV_DESCRIPTION "${QV_WINDOWS_PRODUCT}")
  if(ARGC GREATER 1)
    set(QV_DESCRIPTION "${ARGV1}")
  endif()
  # What the checks (packaging/windows/CMakeLists.txt) expect to read back.
  set_target_properties(${target} PROPERTIES QV_WINDOWS_DESCRIPTION "${QV_DESCRIPTION}")

  set(dir ${QV_WINDOWS_RESOURCES_DIR}/${target})
  set(QV_PROGRAM ${target})
  set(QV_VERSION_4 ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  set(QV_MANIFEST ${dir}/${target}.manifest)
  target_compile_definitions(${target} PRIVATE QV_RESOURCE_ICON=${QV_WINDOWS_ICON_ID})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest.in ${QV_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${target}.rc @ONLY)

  target_sources(${target} PRIVATE ${dir}/${target}.rc)
  # The .rc names these files by path; windres reads them when it compiles it.
  set_source_files_properties(${dir}/${target}.rc TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${QV_MANIFEST};${QV_WINDOWS_VERSION_RC_H};${QV_WINDOWS_ICON}")
  add_dependencies(${target} qv_windows_resource_files)
endfunction()
