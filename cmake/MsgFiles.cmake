# Message files. msgc (tools/msgc.cc) turns each source data/msg/NAME.LANGUAGE.txt
# into ${ZEL_SHARE_DIR}/LANGUAGE/NAME.msg, so that a program run with
# DATADIR=${ZEL_SHARE_DIR} finds it. The share target copies data/ into the
# same tree first; it never writes a .msg file, so the two do not overwrite
# each other. Every test binary waits for the message files.
add_executable(msgc ${CMAKE_SOURCE_DIR}/tools/msgc.cc)
target_include_directories(msgc PRIVATE ${CMAKE_SOURCE_DIR}/src)

file(GLOB msg_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/msg/*.*.txt)
set(msg_outputs)
foreach(src ${msg_sources})
  get_filename_component(stem ${src} NAME)
  if(NOT stem MATCHES "^([^.]+)\\.([^.]+)\\.txt$")
    message(FATAL_ERROR "${src}: a message source is named NAME.LANGUAGE.txt")
  endif()
  set(out ${ZEL_SHARE_DIR}/${CMAKE_MATCH_2}/${CMAKE_MATCH_1}.msg)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZEL_SHARE_DIR}/${CMAKE_MATCH_2}
    COMMAND msgc -o ${out} ${src}
    DEPENDS msgc ${src}
    COMMENT "Writing message file ${CMAKE_MATCH_2}/${CMAKE_MATCH_1}.msg")
  list(APPEND msg_outputs ${out})
endforeach()

add_custom_target(messages ALL DEPENDS ${msg_outputs})
add_dependencies(messages share)

get_property(zel_targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
foreach(t ${zel_targets})
  if(t MATCHES "_test$")
    add_dependencies(${t} messages msgc)
  endif()
endforeach()
