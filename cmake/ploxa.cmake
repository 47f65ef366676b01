# Shared build rules: warnings, test and benchmark helpers, third-party targets.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(GTest REQUIRED)
if(PLOXA_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)

set(PLOXA_WARNINGS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
    -Wno-missing-field-initializers)
if(PLOXA_WERROR)
  list(APPEND PLOXA_WARNINGS -Werror)
endif()

# Warnings for our own code only; third-party headers come in as system includes.
function(ploxa_warnings target)
  target_compile_options(${target} PRIVATE ${PLOXA_WARNINGS})
endfunction()

# nlohmann-json dominates compile times; every target that includes it shares one
# precompiled header per target.
function(ploxa_json_pch target)
  target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp> <string> <vector> <optional>
                            <map> <memory>)
endfunction()

# ploxa_add_library(NAME SOURCES ... DEPS ... [PUBLIC_INCLUDE dir])
# A static library with include/ as its public include directory.
function(ploxa_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  ploxa_warnings(${name})
endfunction()

# ploxa_add_test(NAME SOURCES ... DEPS ... [LABELS ...])
# A GoogleTest binary registered with CTest, one CTest entry per test case.
function(ploxa_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  ploxa_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # Media end-to-end tests encode and decode in real time: each claims two processors so a
  # small machine runs them one at a time instead of starving them.
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if("e2e" IN_LIST ARG_LABELS)
    list(APPEND properties PROCESSORS 2)
  endif()
  # An empty LABELS value would swallow the next property name as a label.
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# ploxa_add_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark program, not run by CTest.
function(ploxa_add_benchmark name)
  if(NOT PLOXA_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  ploxa_warnings(${name})
endfunction()
