# The rooms and their one-way dependencies, enforced by the build.
#
# Sources include project headers by their path from the source root ("archive/plan.h"), but the
# source root is on no target's include path. Each target instead sees a staged tree of its own,
# build/rooms/<target>/, holding links to the headers the target owns under their usual paths;
# the headers of a room below come with the room's library (target_link_libraries), as its
# public include directory. So archive/ sees host/ and archive/ only, and a back-edge such as
# archive/ including "extract/extract.h" fails to compile (tests/layers/ proves it for each room).
#
# One way around it is left open: a quoted include is looked for beside the including file first,
# so "encoder.h" or "../extract/extract.h" would be found; tests/layers/ fails on such includes.

# Stages headers (paths relative to the current source directory) for target under their paths
# from the source root, and puts the staged tree on target's include path (PUBLIC: the rooms
# above see them; PRIVATE: the target alone). The headers are recorded on the target
# (JEX_HEADERS) for the layer tests.
function(jex_stage_headers target visibility)
  set(staged ${CMAKE_BINARY_DIR}/rooms/${target})
  # Afresh at each configure, so that a header taken off a list is gone from the tree too.
  file(REMOVE_RECURSE ${staged})
  set(recorded)
  foreach(header ${ARGN})
    get_filename_component(source ${header} ABSOLUTE)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: no header ${source}")
    endif()
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${source})
    get_filename_component(dir ${staged}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${source} ${staged}/${path} SYMBOLIC COPY_ON_ERROR)
    # Where links can't be made the header is copied, and a change to it stages it again.
    if(NOT IS_SYMLINK ${staged}/${path})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    endif()
    list(APPEND recorded ${path})
  endforeach()
  target_include_directories(${target} ${visibility} ${staged})
  set_property(TARGET ${target} APPEND PROPERTY JEX_HEADERS ${recorded})
  set_property(GLOBAL APPEND PROPERTY JEX_LISTED_FILES ${recorded})
endfunction()

# jex_room(<target> SOURCES <.cc>... HEADERS <.h>... [BELOW <libraries>...]): a room's static
# library, which sees its own headers and those of the libraries below it, and nothing else.
function(jex_room target)
  cmake_parse_arguments(ROOM "" "" "SOURCES;HEADERS;BELOW" ${ARGN})
  add_library(${target} STATIC ${ROOM_SOURCES} ${ROOM_HEADERS})
  jex_stage_headers(${target} PUBLIC ${ROOM_HEADERS})
  target_link_libraries(${target} PUBLIC ${ROOM_BELOW})
  jex_list_sources(${ROOM_SOURCES})
  set_property(GLOBAL APPEND PROPERTY JEX_ROOMS ${target})
endfunction()

# Records sources (relative to the current source directory) as built by some target, for
# jex_check_listed.
function(jex_list_sources)
  foreach(source ${ARGN})
    get_filename_component(absolute ${source} ABSOLUTE)
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${absolute})
    set_property(GLOBAL APPEND PROPERTY JEX_LISTED_FILES ${path})
  endforeach()
endfunction()

# Sources are listed, not globbed; so that a file added to a room but to no list is not silently
# left out of the build (or a test out of the suite), configuring fails on it.
function(jex_check_listed)
  get_property(listed GLOBAL PROPERTY JEX_LISTED_FILES)
  file(GLOB present RELATIVE ${CMAKE_SOURCE_DIR}
       ${CMAKE_SOURCE_DIR}/host/*.cc ${CMAKE_SOURCE_DIR}/host/*.h
       ${CMAKE_SOURCE_DIR}/archive/*.cc ${CMAKE_SOURCE_DIR}/archive/*.h
       ${CMAKE_SOURCE_DIR}/extract/*.cc ${CMAKE_SOURCE_DIR}/extract/*.h
       ${CMAKE_SOURCE_DIR}/control/*.cc ${CMAKE_SOURCE_DIR}/control/*.h
       ${CMAKE_SOURCE_DIR}/pack/*.cc ${CMAKE_SOURCE_DIR}/pack/*.h
       ${CMAKE_SOURCE_DIR}/tests/*.cc ${CMAKE_SOURCE_DIR}/tests/support/*.cc
       ${CMAKE_SOURCE_DIR}/tests/support/*.h)
  foreach(file ${present})
    if(NOT file IN_LIST listed AND NOT file IN_LIST ARGN)
      message(FATAL_ERROR "${file} is in no target's list (its room's CMakeLists.txt, or "
                          "tests/CMakeLists.txt for a test)")
    endif()
  endforeach()
endfunction()
