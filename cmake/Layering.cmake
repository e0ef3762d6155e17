# The layering check, run by ctest as "layering" (cmake -P):
#   cmake -DZEL_LAYERING_MAP=<build>/layering-map.cmake -DZEL_SRC=<source>/src -P Layering.cmake
# The map (written by CMakeLists.txt) names every library with its
# directories and the libraries it depends on, and the files that the layout
# places in another library's directory. The check reads the #include lines
# of every source under src/ and fails
#   - on a directory that no library holds,
#   - on a cycle among the libraries' dependencies,
#   - on an include of a header of a library that the including file's
#     library does not depend on (directly or through others): an include
#     upward or sideways across libraries.
#   - on an engine source other than the table seam that names the database
#     library's records (below).
# Tests, test helpers and fuzz targets (*_test.cc, *_testutil.h, *_fuzz.cc)
# may include the test environment (tests/testenv) as well.
cmake_minimum_required(VERSION 3.22)

include(${ZEL_LAYERING_MAP})
get_filename_component(ZEL_SRC ${ZEL_SRC} ABSOLUTE)

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

# Library of a source path relative to src/, or "" when none holds it.
function(library_of path out)
  foreach(entry ${ZEL_PLACED_FILES})
    if(entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL path)
      set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  get_filename_component(dir ${path} DIRECTORY)
  foreach(lib ${ZEL_LIBRARIES})
    if(dir IN_LIST ZEL_LIBRARY_DIRS_${lib})
      set(${out} ${lib} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The libraries that each library reaches through its dependencies, and a
# cycle among them, by depth-first search.
function(reach lib trail out)
  if(lib IN_LIST trail)
    list(APPEND trail ${lib})
    list(JOIN trail " -> " text)
    set(ZEL_CYCLE "${text}" PARENT_SCOPE)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  list(APPEND trail ${lib})
  set(all "")
  foreach(dep ${ZEL_LIBRARY_DEPS_${lib}})
    reach(${dep} "${trail}" sub)
    if(ZEL_CYCLE)
      set(ZEL_CYCLE "${ZEL_CYCLE}" PARENT_SCOPE)
    endif()
    list(APPEND all ${dep} ${sub})
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} "${all}" PARENT_SCOPE)
endfunction()

foreach(lib ${ZEL_LIBRARIES})
  set(ZEL_CYCLE "")
  reach(${lib} "" below_${lib})
  if(ZEL_CYCLE)
    fail("cycle among the libraries: ${ZEL_CYCLE}")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ZEL_SRC} ${ZEL_SRC}/*.h ${ZEL_SRC}/*.cc)
list(SORT sources)
if(NOT sources)
  message(FATAL_ERROR "layering: no sources under ${ZEL_SRC}")
endif()
set(checked 0)
set(crossing 0)
foreach(file ${sources})
  library_of(${file} lib)
  if(NOT lib)
    fail("${file}: no library holds its directory (name it in CMakeLists.txt)")
    continue()
  endif()
  set(test_side FALSE)
  if(file MATCHES "(_test\\.cc|_testutil\\.h|_fuzz\\.cc)$")
    set(test_side TRUE)
  endif()
  file(STRINGS ${ZEL_SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
    math(EXPR checked "${checked} + 1")
    if(header MATCHES "^testenv/")
      if(NOT test_side)
        fail("${file} (${lib}): includes the test environment ${header} outside a test")
      endif()
      continue()
    endif()
    library_of(${header} to)
    if(NOT to)
      fail("${file} (${lib}): includes ${header}, which no library holds")
    elseif(NOT to STREQUAL lib)
      math(EXPR crossing "${crossing} + 1")
      if(NOT to IN_LIST below_${lib})
        fail("${file} (${lib}): includes ${header} of ${to}, which ${lib} does not depend on")
      endif()
    endif()
  endforeach()
endforeach()

# The query engine reaches the database library's records (the resolvers
# _Get...Ptr and _XGetFldPtr, the schema slot table, the header of the
# records, the record types but the field's) through its table seam only:
# no other engine source names them. A field record may pass through as an
# opaque pointer (the calls whose signatures carry one read it through the
# seam), so s_field is not among the names.
set(ZEL_SEAM engine/tableaccess.h engine/tableaccess.cc)
set(seam_names "_Get(Sch|Tab|Fld|Ind|Cur)Ptr|_XGetFldPtr|opened_schemas|dbm/dbrecords\\.h|(^|[^A-Za-z0-9_])s_(schema|tabslot|table|index|index_field|dbcur)([^A-Za-z0-9_]|$)")
set(seam_checked 0)
foreach(file ${sources})
  if(NOT file MATCHES "^engine/" OR file MATCHES "(_test\\.cc|_testutil\\.h|_fuzz\\.cc)$"
     OR file IN_LIST ZEL_SEAM)
    continue()
  endif()
  math(EXPR seam_checked "${seam_checked} + 1")
  file(STRINGS ${ZEL_SRC}/${file} uses REGEX "${seam_names}")
  foreach(line ${uses})
    string(STRIP "${line}" line)
    fail("${file} (engine): reaches the database library's records past the table seam (engine/tableaccess.h): ${line}")
  endforeach()
endforeach()

list(LENGTH sources nfiles)
list(LENGTH ZEL_LIBRARIES nlibs)
if(failures)
  message(FATAL_ERROR "layering: ${nfiles} files, ${checked} includes\n${failures}")
endif()
message(STATUS "layering: ${nfiles} files in ${nlibs} libraries, ${checked} includes "
  "(${crossing} across libraries), none upward, no cycle; ${seam_checked} engine files through the table seam")
