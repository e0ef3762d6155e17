# libFuzzer targets. With -DZEL_FUZZ=ON and clang, every src/**/*_fuzz.cc
# becomes a program named after its file (src/conn/compress_fuzz.cc gives
# compress_fuzz), linked with the library that holds it (the one of its
# directory, or the one ZEL_PLACED_FILES names); the libraries are
# instrumented for coverage. fuzz-targets.txt in the build
# directory lists each program with its seed corpus for scripts/fuzz.
# With the option off nothing here touches the build.
option(ZEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT ZEL_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZEL_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

set(ZEL_FUZZ_SANITIZERS address,undefined)
set(ZEL_FUZZ_OPTIONS -fno-sanitize-recover=all -fno-omit-frame-pointer -g)

# A target's seed corpus is tests/fuzz/<file name without _fuzz>/, unless it
# is named here after the function it feeds.
set(ZEL_FUZZ_CORPUS compress=expand)

function(zel_fuzz_lookup table key out)
  set(value "")
  foreach(entry ${table})
    if(entry MATCHES "^${key}=(.*)$")
      set(value ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# The library of a source (a path under src/): the one ZEL_PLACED_FILES
# gives it, else the one whose directories hold it (zel_library).
get_property(zel_libraries GLOBAL PROPERTY ZEL_LIBRARIES)
function(zel_fuzz_library rel out)
  zel_fuzz_lookup("${ZEL_PLACED_FILES}" ${rel} lib)
  if(NOT lib)
    get_filename_component(dir ${rel} DIRECTORY)
    foreach(candidate ${zel_libraries})
      get_property(dirs GLOBAL PROPERTY ZEL_LIBRARY_DIRS_${candidate})
      if(dir IN_LIST dirs)
        set(lib ${candidate})
      endif()
    endforeach()
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# Every library that exists is instrumented, since a target reaches the
# libraries its own library depends on.
foreach(lib ${zel_libraries})
  if(TARGET ${lib})
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,${ZEL_FUZZ_SANITIZERS}
      ${ZEL_FUZZ_OPTIONS})
  endif()
endforeach()

file(GLOB_RECURSE fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*_fuzz.cc)
set(manifest "")
set(fuzz_targets "")
foreach(src ${fuzz_sources})
  get_filename_component(target ${src} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" stem ${target})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
  zel_fuzz_library(${rel} lib)
  if(NOT lib OR NOT TARGET ${lib})
    message(FATAL_ERROR "${rel}: no library holds it (zel_library, ZEL_PLACED_FILES)")
  endif()
  zel_fuzz_lookup("${ZEL_FUZZ_CORPUS}" ${stem} corpus)
  if(NOT corpus)
    set(corpus ${stem})
  endif()
  add_executable(${target} ${src} ${CMAKE_SOURCE_DIR}/tests/fuzz_init.cc)
  target_link_libraries(${target} PRIVATE ${lib})
  # Fuzz targets share the tests' start-up helper (tests/testenv/startup.h).
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,${ZEL_FUZZ_SANITIZERS}
    ${ZEL_FUZZ_OPTIONS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,${ZEL_FUZZ_SANITIZERS})
  list(APPEND fuzz_targets ${target})
  string(APPEND manifest "${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/${corpus}\n")
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${manifest}")
add_custom_target(fuzz DEPENDS ${fuzz_targets})
