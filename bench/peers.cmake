# The side-by-side programs of bench/peers (bench/README.md): built only on
# request (the driver builds them), never by the test build. peers_pg only
# where libpq is found.
if(TARGET engine AND TARGET dbm AND TARGET zelclient)
  find_package(benchmark QUIET)
  add_executable(peers_zel EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/peers_zel.cc
    ${CMAKE_SOURCE_DIR}/tests/e2e/zelsrv_env.cc ${CMAKE_SOURCE_DIR}/tests/e2e/mrqsrv_env.cc)
  find_package(Threads REQUIRED)
  target_link_libraries(peers_zel PRIVATE zelclient shadow dbconn engine dbm zel_mrqsrv_process zel_testenv
    benchmark::benchmark Threads::Threads)
  target_include_directories(peers_zel PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(peers_zel PRIVATE
    ZEL_SHARE_DIR="${ZEL_SHARE_DIR}" ZEL_BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(peers_zel share ${ZEL_PROGRAMS})
endif()

add_executable(peers_run EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/peers_run.cc)

find_package(SQLite3 QUIET)
if(SQLite3_FOUND)
  add_executable(peers_sqlite EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/peers_sqlite.cc)
  target_link_libraries(peers_sqlite PRIVATE SQLite::SQLite3)
endif()

find_path(PEERS_LIBPQ_INCLUDE libpq-fe.h PATH_SUFFIXES postgresql)
find_library(PEERS_LIBPQ pq)
if(PEERS_LIBPQ_INCLUDE AND PEERS_LIBPQ)
  add_executable(peers_pg EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/peers_pg.cc)
  target_include_directories(peers_pg PRIVATE ${PEERS_LIBPQ_INCLUDE})
  target_link_libraries(peers_pg PRIVATE ${PEERS_LIBPQ})
endif()
