# Build-wide settings and the helpers every folder uses.
# compile_commands.json: the include checks compile sources as their targets do.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
# A static library's objects compile without waiting for the libraries it names to be built
# (only generated sources order them), so that a large library late in the tree does not
# compile alone at the end of a build.
set(CMAKE_OPTIMIZE_DEPENDENCIES ON)

if(WIN32)
  set(TARGET_WINDOWS ON)
else()
  set(TARGET_WINDOWS OFF)
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TARGET_BITS 32)
else()
  set(TARGET_BITS 64)
endif()

# What every target of the project compiles with (use_project_flags gives it to them all; the
# libraries taken from elsewhere keep their own). Designated initializers name only the fields a
# call sets; the rest keep their defaults.
add_library(project_flags INTERFACE)
target_compile_options(project_flags INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)

# The boot firmware build (preset rom) builds host tools and freestanding modules, no sanitizers.
option(ROM_BUILD "build the boot firmware modules and ROM images instead of the libraries" OFF)

# The installed build (preset release): optimised, no sanitizers, and only what is installed, so
# it adds to the build neither the tests' programs nor their run time.
option(RELEASE_BUILD "build only the installed tools and their files, optimised, with the packages" OFF)
if(RELEASE_BUILD)
  # The hardening Debian builds its programs with.
  target_compile_options(project_flags INTERFACE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
  target_link_options(project_flags INTERFACE -Wl,-z,relro -Wl,-z,now)
  # Every tests folder is left out; the packaging folder registers the few tests of this build.
  macro(add_subdirectory dir)
    if(NOT "${dir}" STREQUAL "tests")
      _add_subdirectory(${ARGV})
    endif()
  endmacro()
endif()

# The build machine's libraries, as imported targets.
include(${CMAKE_CURRENT_LIST_DIR}/HostLibraries.cmake)

enable_testing()

# The project's version, for the tools' --version.
add_library(project_version INTERFACE)
target_compile_definitions(project_version INTERFACE PROJECT_VERSION="${PROJECT_VERSION}")

# The board's own unit tests run in one native build: the 32-bit one exercises the board through
# every Kestrel test, and the board's 64-bit form is what Halvek.dll carries in win64.
option(BOARD_TESTS "build and run the simulated board's unit tests" ON)
include(GoogleTest)

# GoogleTest from the distribution's sources, built for this target.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# A private Wine prefix for this build tree, made once before any Windows test runs.
set(WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(WINE_TEST_ENV "WINEPREFIX=${WINE_PREFIX}" "WINEDEBUG=-all" "WINEPATH=${OUT_DIR}" "WINEDLLOVERRIDES=mscoree,mshtml=")
# Its server, and the services the prefix starts, stay up until the last Windows test is done: a
# server that exits between two programs can drop the next one's connection ("recvmsg:
# Connection reset by peer"). The services start here, away from any test's output pipe. The
# server needs the prefix's directory to exist before the prefix is made. A server that an
# interrupted run left behind is stopped first: `wineserver -p` refuses to start beside it.
if(TARGET_WINDOWS)
  add_test(NAME ${OUT_NAME}.wine.prefix
    COMMAND sh -c "mkdir -p '${WINE_PREFIX}' && { wineserver -k </dev/null >/dev/null 2>&1; wineserver -p </dev/null >/dev/null 2>&1; } && wineboot -i </dev/null >/dev/null 2>&1")
  # With --repeat the stop runs again after the server is gone, which `wineserver -k` reports.
  add_test(NAME ${OUT_NAME}.wine.server_stop COMMAND sh -c "wineserver -k; true")
  set_tests_properties(${OUT_NAME}.wine.prefix PROPERTIES FIXTURES_SETUP wineprefix ENVIRONMENT "${WINE_TEST_ENV}")
  set_tests_properties(${OUT_NAME}.wine.server_stop PROPERTIES FIXTURES_CLEANUP wineprefix
    ENVIRONMENT "${WINE_TEST_ENV}")
endif()

# Puts a deliverable (DLL or program) into out/<preset>/ under its shipping name.
function(deliver target)
  cmake_parse_arguments(D "" "NAME" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${OUT_DIR}"
    LIBRARY_OUTPUT_DIRECTORY "${OUT_DIR}"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  if(D_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${D_NAME}" PREFIX "")
  endif()
endfunction()

# target_include_folders(target folder...): what the target's sources, and those of every target
# that links it, include as "folder/..." (a file of the repository works as well as a folder).
# The target's include root in the build tree holds links to these and nothing else, so that a
# source sees only the folders of the targets it names: an include from any other folder of the
# repository fails to compile.
function(target_include_folders target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Links only: removing the root leaves the folders they point to alone.
  file(REMOVE_RECURSE ${root})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "target_include_folders(${target}): no ${folder} in the repository")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL EXECUTABLE)
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# add_include_check(name SOURCE file HEADERS header...): a test that the source, compiled as its
# target compiles it, fails to compile with any of the headers included.
function(add_include_check name)
  cmake_parse_arguments(C "" "SOURCE" "HEADERS" ${ARGN})
  add_test(NAME ${OUT_NAME}.${name} COMMAND python3 ${PROJECT_SOURCE_DIR}/scripts/check-includes.py
    ${CMAKE_BINARY_DIR}/compile_commands.json ${C_SOURCE} ${C_HEADERS})
endfunction()

# The headers every test program includes, parsed once for all of them (clang's precompiled
# header; a test source compiles in seven tenths of the time). The Windows test programs are few
# and keep the plain build.
if(NOT RELEASE_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TARGET_WINDOWS)
  add_library(test_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_headers.cpp)
  target_link_libraries(test_headers PRIVATE GTest::gtest)
  target_precompile_headers(test_headers PRIVATE <gtest/gtest.h> <algorithm> <cstdint> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <string> <string_view> <vector>)
endif()

# The standard headers a host library's sources include, parsed once for all of them in the clang
# builds (use_host_headers): a board source compiles in half the time, its headers being most of
# it at -O0. The gcc builds compile the board a few sources at a time instead.
if(NOT RELEASE_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TARGET_WINDOWS)
  add_library(host_headers OBJECT ${CMAKE_CURRENT_LIST_DIR}/host_headers.cpp)
  target_precompile_headers(host_headers PRIVATE <algorithm> <array> <cstdint> <cstdio> <cstring> <filesystem>
    <fstream> <functional> <map> <memory> <optional> <stdexcept> <string> <string_view> <vector>)
endif()
function(use_host_headers)
  if(TARGET host_headers)
    foreach(target ${ARGN})
      target_precompile_headers(${target} REUSE_FROM host_headers)
    endforeach()
  endif()
endfunction()

# A GoogleTest program. Natively every case becomes a CTest test; a Windows program runs whole
# under Wine (discovering its cases would start Wine at build time).
function(add_gtest name)
  if(RELEASE_BUILD)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(TARGET test_headers)
    target_precompile_headers(${name} REUSE_FROM test_headers)
  endif()
  if(TARGET_WINDOWS)
    add_test(NAME ${OUT_NAME}.${name} COMMAND wine $<TARGET_FILE:${name}>)
    set_tests_properties(${OUT_NAME}.${name} PROPERTIES
      FIXTURES_REQUIRED wineprefix ENVIRONMENT "${WINE_TEST_ENV};${T_ENV}" ${T_PROPERTIES})
  else()
    # Each program gets its own temporary directory: the presets run the same cases side by side.
    set(tmp ${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp/)
    file(MAKE_DIRECTORY ${tmp})
    # Discovered tests cannot take a list-valued ENVIRONMENT property, so each case starts
    # through env(1) with the variables it needs.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "env;TEST_TMPDIR=${tmp};${T_ENV}")
    set(properties)
    if(T_PROPERTIES)
      set(properties PROPERTIES ${T_PROPERTIES})
    endif()
    gtest_discover_tests(${name} TEST_PREFIX "${OUT_NAME}." DISCOVERY_TIMEOUT 30 ${properties})
  endif()
endfunction()

# An import library for a DLL whose stdcall exports are undecorated: made by dlltool from a
# .def file that lists the decorated names (-k strips them from the imported name). The 64-bit
# form has no decoration. Programs link <name> to import from the DLL.
function(pe_import_library name)
  cmake_parse_arguments(I "" "DEF" "" ${ARGN})
  set(def ${I_DEF})
  if(TARGET_BITS EQUAL 64)
    file(READ ${I_DEF} text)
    string(REGEX REPLACE "@[0-9]+" "" text "${text}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    file(WRITE ${def} "${text}")
  endif()
  set(lib ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.a)
  string(REGEX REPLACE "gcc-posix$|gcc$" "dlltool" dlltool ${CMAKE_C_COMPILER})
  add_custom_command(OUTPUT ${lib} COMMAND ${dlltool} -d ${def} -l ${lib} -k DEPENDS ${I_DEF} ${def}
    COMMENT "import library ${name}")
  add_custom_target(${name}_implib DEPENDS ${lib})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${lib})
  add_dependencies(${name} ${name}_implib)
endfunction()

# A DLL without the C runtime: the compiler must not assume a hosted library, and our own memcpy
# and memset (freestanding/runtime.cpp, compiled into each such DLL) are loops that it must not
# turn back into calls. ENTRY is the DllMain symbol as the linker sees it; LIBS are the import
# libraries the DLL's interface names. Its sources compile one at a time in every build (a few
# seconds), so that the include checks compile each as the DLL does.
function(add_freestanding_dll target)
  cmake_parse_arguments(F "" "NAME;ENTRY" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${F_SOURCES})
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(${target} PRIVATE -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-tree-loop-distribute-patterns -fno-asynchronous-unwind-tables -fno-stack-protector)
  target_link_options(${target} PRIVATE -nostdlib -Wl,-e,${F_ENTRY})
  target_link_libraries(${target} PRIVATE freestanding freestanding_runtime ${F_LIBS} kernel32 gcc)
  deliver(${target} NAME ${F_NAME})
endfunction()

# Links project_flags into every target built from the repository's own folders; called once
# every folder is added. The sanitizers are the native presets' own flags, for everything.
function(use_project_flags)
  set(folders ${PROJECT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(sub ${subfolders})
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${sub}" ours)
      if(ours)
        list(APPEND folders ${sub})
      endif()
    endforeach()
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        target_link_libraries(${target} PRIVATE project_flags)
      endif()
    endforeach()
  endwhile()
endfunction()
