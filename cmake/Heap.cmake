# The whole-process heap: the C allocation functions over the program break,
# as an object library that a program links to make the heap serve all of
# its allocations. Sanitizer and fuzzing builds leave it out: they bring an allocator of
# their own, which must stay the process's.
if(ZEL_SANITIZE OR ZEL_FUZZ)
  return()
endif()

# The core is compiled in here as well, so that the C functions never depend
# on an archive member that a sanitizer build would compile differently.
add_library(heap_objects OBJECT
  ${CMAKE_SOURCE_DIR}/src/heap/malloc.cc
  ${CMAKE_SOURCE_DIR}/src/misc/heap.cc)
target_include_directories(heap_objects PUBLIC ${CMAKE_SOURCE_DIR}/src)

# A plain program (no test framework) that runs the C and C++ runtimes on the
# heap; scripts/test-heap builds and runs it.
add_executable(heap_integration_test ${CMAKE_SOURCE_DIR}/src/heap/heap_integration_main.cc)
target_link_libraries(heap_integration_test PRIVATE heap_objects)
add_test(NAME heap_integration_test COMMAND heap_integration_test)

# zelsrv carries the heap for its whole process: every allocation of the
# server, of the C library and of the C++ runtime comes from it.
# ZEL_PROCESS_HEAP=OFF builds it on the C library's malloc instead, only to
# measure the heap against it (bench/README.md).
option(ZEL_PROCESS_HEAP "zelsrv allocates from the project's heap (off: the C library's malloc, for measurements)" ON)
if(TARGET zelsrv AND ZEL_PROCESS_HEAP)
  target_link_libraries(zelsrv PRIVATE heap_objects)
endif()
