# Helpers shared by every module's CMakeLists.txt.

# Adds every direct sub-folder of DIR that has a CMakeLists.txt, in name order.
function(token_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
    return()
  endif()
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# token_add_test(NAME name SOURCES files... [LIBS targets...] [ENV VAR=value...]
#                [LABELS labels...] [TIMEOUT seconds] [WRAP command...] [QT])
# Builds a GoogleTest executable into <build>/tests and registers it with CTest as one test.
# Every test runs with the offscreen Qt platform, a private HOME, XDG folders and runtime folder
# so that it never reads or writes the developer's own configuration. WRAP runs the program
# through a command inside that home (scripts/pcscd-session.sh for a private pcscd).
function(token_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS;WRAP" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE token_test_main GTest::gtest GTest::gmock ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    BUILD_RPATH "${TOKEN_BIN_DIR}")
  target_compile_definitions(${T_NAME} PRIVATE
    TOKEN_BIN_DIR="${TOKEN_BIN_DIR}"
    TOKEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TOKEN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${T_NAME}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/run-isolated.sh ${T_WRAP} $<TARGET_FILE:${T_NAME}>)
  set(env QT_QPA_PLATFORM=offscreen TOKEN_BIN_DIR=${TOKEN_BIN_DIR}
      ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
      ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
  if(T_TIMEOUT)
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
