include(GoogleTest)

# The project's test tools: the runner that gives a program a private network namespace (root or
# password-less sudo; it fails the test with its reason when it cannot make one) and the media-library maker.
set(DMS_NETNS_RUN ${CMAKE_SOURCE_DIR}/tests/tools/netns-run)
set(DMS_MKLIB ${CMAKE_SOURCE_DIR}/tests/tools/mklib)

# A build without the tests ("./dms run", "./dms console", "./dms fuzz") makes no test target at all, and
# needs no GoogleTest: each folder declares its tests, and the targets only they use, inside if(DMS_TESTS).
if(DMS_TESTS)
  find_package(GTest REQUIRED)
  # The main of the programs that ctest runs as one test each: 77 when a case was skipped and none failed.
  add_library(DmsGTestMain STATIC EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/support/DmsGTestMain.cpp)
  target_link_libraries(DmsGTestMain PUBLIC GTest::gtest)
endif()

# dms_add_test(NAME name SOURCES files... LIBS libs... [NETNS] [TIMEOUT seconds])
# A GoogleTest program. NETNS runs it inside a private network namespace (multicast, non-loopback sockets).
# Called only in a build with the tests (inside if(DMS_TESTS)).
function(dms_add_test)
  cmake_parse_arguments(T "NETNS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT DMS_TESTS)
    message(FATAL_ERROR "dms_add_test(${T_NAME}) outside if(DMS_TESTS): a build without the tests makes no test")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_NETNS)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} DmsGTestMain Threads::Threads)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_NETNS)
    add_test(NAME ${T_NAME} COMMAND ${DMS_NETNS_RUN} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE
      SKIP_RETURN_CODE 77)
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# dms_add_fuzz_target(NAME name SOURCES files... LIBS libs... SEEDS paths... [NETNS])
# A libFuzzer target (LLVMFuzzerTestOneInput in SOURCES). A build with the tests links it with a small main
# that feeds it the seed files and the kept corpus of tests/fuzz/corpus/<name> once: the ctest test
# "Fuzz.<name>". The
# fuzzing build (DMS_FUZZ) links it with libFuzzer as fuzz_<name> instead and lists it in fuzz-targets.txt
# (name, program, seed paths) for "./dms fuzz". SEEDS are files or folders (their files).
function(dms_add_fuzz_target)
  cmake_parse_arguments(F "NETNS" "NAME" "SOURCES;LIBS;SEEDS" ${ARGN})
  set(theCorpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${F_NAME})
  set(theSeeds ${F_SEEDS})
  if(EXISTS ${theCorpus})
    list(APPEND theSeeds ${theCorpus})
  endif()
  if(DMS_FUZZ)
    add_executable(fuzz_${F_NAME} ${F_SOURCES})
    target_link_libraries(fuzz_${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
    target_link_options(fuzz_${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_target_properties(fuzz_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    list(JOIN theSeeds "," theSeedText)
    # A target that opens multicast sockets runs only inside the private network namespace.
    set(theWrap "")
    if(F_NETNS)
      set(theWrap ${DMS_NETNS_RUN})
    endif()
    set_property(GLOBAL APPEND PROPERTY DMS_FUZZ_LINES
      "${F_NAME}|${CMAKE_BINARY_DIR}/fuzz/fuzz_${F_NAME}|${theWrap}|${theSeedText}")
    add_dependencies(fuzz fuzz_${F_NAME})
  elseif(DMS_TESTS)
    add_executable(FuzzReplay_${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp)
    target_link_libraries(FuzzReplay_${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
    set_target_properties(FuzzReplay_${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(F_NETNS)
      add_test(NAME Fuzz.${F_NAME} COMMAND ${DMS_NETNS_RUN} $<TARGET_FILE:FuzzReplay_${F_NAME}> ${theSeeds})
      set_tests_properties(Fuzz.${F_NAME} PROPERTIES RUN_SERIAL TRUE)
    else()
      add_test(NAME Fuzz.${F_NAME} COMMAND FuzzReplay_${F_NAME} ${theSeeds})
    endif()
    set_tests_properties(Fuzz.${F_NAME} PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
endfunction()
