# Shared helpers for the layer libraries and their test binaries.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

set(TARNWICK_WARNINGS -Wall -Wextra)

# tarnwick_layer(NAME [DEPS dep...]): a static library from every .cpp in src/NAME.
function(tarnwick_layer name)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tarnwick_${name} STATIC ${sources})
  target_include_directories(tarnwick_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tarnwick_${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(tarnwick_${name} PUBLIC ${L_DEPS})
endfunction()

# tarnwick_tests(LAYER [DEPS dep...]): one test binary from every *_test.cpp of tests/LAYER.
# Tests whose name starts with "Peer" get the label "peer", "Gui" the label "gui", the rest "unit".
function(tarnwick_tests layer)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${layer}_tests)
  add_executable(${target} ${sources})
  # GoogleTest's assertion macros expand to an if/else, so a one-line `if (c) EXPECT_...` trips
  # -Wdangling-else although nothing is ambiguous.
  # Test files are GoogleTest-heavy and cost most of a cold build; -O1 compiles them in about
  # half the time of -O2, and the code they test is built with the project's own flags. GCC 12
  # gives false maybe-uninitialized warnings on std::variant at -O1.
  target_compile_options(${target} PRIVATE ${TARNWICK_WARNINGS} -Wno-dangling-else -Wno-maybe-uninitialized -O1 -g1)
  target_link_libraries(${target} PRIVATE tarnwick_test_support ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TARNWICK_BINARY="$<TARGET_FILE:tarnwick>"
    TARNWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWICK_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  add_dependencies(${target} tarnwick)
  # Suites named Peer* start real outside programs; Gui* need a display (run under xvfb-run).
  # No test's program reaches for the update server on its own; the update tests unset it.
  gtest_discover_tests(${target} TEST_PREFIX "${layer}." DISCOVERY_TIMEOUT 60
    TEST_FILTER "*-Peer*:*/Peer*:Gui*:*/Gui*" PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT TARNWICK_NO_UPDATE_CHECK=1)
  gtest_discover_tests(${target} TEST_PREFIX "${layer}." DISCOVERY_TIMEOUT 60
    TEST_FILTER "Peer*:*/Peer*" PROPERTIES LABELS peer TIMEOUT 300 ENVIRONMENT TARNWICK_NO_UPDATE_CHECK=1)
  gtest_discover_tests(${target} TEST_PREFIX "${layer}." DISCOVERY_TIMEOUT 60
    TEST_FILTER "Gui*:*/Gui*" PROPERTIES LABELS gui TIMEOUT 300 ENVIRONMENT TARNWICK_NO_UPDATE_CHECK=1)
endfunction()
