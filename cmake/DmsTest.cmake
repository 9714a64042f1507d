include(GoogleTest)

# Where the private network namespace wrapper lives: beside the project in shared/tools.
find_program(DMS_NETNS_RUN netns-run
  PATHS ${CMAKE_SOURCE_DIR}/../shared/tools ${CMAKE_SOURCE_DIR}/tools NO_DEFAULT_PATH)

# dms_add_test(NAME name SOURCES files... LIBS libs... [NETNS] [TIMEOUT seconds])
# A GoogleTest program. NETNS runs it inside a private network namespace (multicast, non-loopback sockets).
function(dms_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_NETNS)
    if(DMS_NETNS_RUN)
      add_test(NAME ${T_NAME} COMMAND ${DMS_NETNS_RUN} $<TARGET_FILE:${T_NAME}>)
    else()
      # Without the wrapper the test must not touch real interfaces: it reports itself skipped.
      add_test(NAME ${T_NAME} COMMAND ${CMAKE_COMMAND} -E echo "netns-run not found: skipped")
      set_tests_properties(${T_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
