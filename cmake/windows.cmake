# The Windows build (cmake/mingw-w64.cmake), included by the top-level CMakeLists.txt.

# Libraries are linked from their static archives, never a DLL's import library, so that the
# programs need no DLL beside them. (Set here: the platform's settings replace the toolchain's.)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# localtime_r and gmtime_r, which the POSIX code uses, as mingw's thread-safe wrappers.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)

# The packer's three libraries are header-only and come from the build machine's Debian
# packages; only their own directories are put on the include path, since /usr/include as a
# whole would hide the mingw C library's headers behind glibc's.
set(JEX_BUILD_HEADERS ${CMAKE_BINARY_DIR}/build-machine-headers)
file(MAKE_DIRECTORY ${JEX_BUILD_HEADERS})
set(JEX_PACKER_LIBRARIES_GIVEN TRUE)
foreach(dir toml++ nlohmann CLI)
  if(EXISTS /usr/include/${dir})
    file(CREATE_LINK /usr/include/${dir} ${JEX_BUILD_HEADERS}/${dir} SYMBOLIC)
  else()
    set(JEX_PACKER_LIBRARIES_GIVEN FALSE)
  endif()
endforeach()
if(JEX_PACKER_LIBRARIES_GIVEN)
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  # The Debian package's compiled library is for Linux; the headers compile it in.
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${JEX_BUILD_HEADERS}
    INTERFACE_COMPILE_DEFINITIONS TOML_HEADER_ONLY=1)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${JEX_BUILD_HEADERS})
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${JEX_BUILD_HEADERS})
endif()

# GoogleTest is built from Debian's source package (googletest) with the cross compiler.
set(JEX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows build")
if(EXISTS ${JEX_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${JEX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Tests run through wine, in a prefix of their own that the test run makes afresh
# (cmake/wine-prefix), with no display. jex.exe and the tests are run by cmake/wine-run.
find_program(JEX_WINE wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(JEX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(NOT JEX_WINE)
  message(WARNING "wine64 (Debian package wine64) is missing: the Windows tests cannot run")
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_SOURCE_DIR}/cmake/wine-run ${JEX_WINE} ${JEX_WINEPREFIX})
endif()

if(JEX_WINE)
  enable_testing()
  add_test(NAME wine_prefix
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix ${JEX_WINE} ${JEX_WINEPREFIX})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_prefix_stop
           COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-prefix ${JEX_WINE} ${JEX_WINEPREFIX} --stop)
  set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine)
endif()

# Every test of the calling directory runs in the prefix that the run makes first.
function(jex_tests_need_wine)
  get_property(tests DIRECTORY PROPERTY TESTS)
  if(JEX_WINE AND tests)
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endfunction()

# The programs as they are released: stripped (jex.exe goes from about 13 MB to under 2), their
# debugging information kept beside them in PROGRAM.debug, which gdb finds through the debug
# link that the stripped program carries.
function(jex_release_stripped target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
            $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
