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

# Boost.Asio and Beast are compiled once, in ploxa_common_utils (src/boost/), instead of in
# every translation unit that includes them. The switches change what the headers declare, so
# every target of the tree gets the same ones.
add_compile_definitions(BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION
                        BOOST_ASIO_NO_DEPRECATED)

# nlohmann-json dominates compile times: its precompiled header is built once for libraries
# and once for executables (GCC refuses a header built with -fPIC in a -fPIE compile and the
# other way round), and every target that asks for it reuses one of the two. A reusing
# target must compile with the same code-generation options as its donor; -Winvalid-pch
# makes a header that GCC cannot use an error instead of a silent slow build.
set(PLOXA_JSON_PCH_DIR ${CMAKE_CURRENT_LIST_DIR}/json_pch)
add_library(ploxa_json_pch_library STATIC ${PLOXA_JSON_PCH_DIR}/anchor.cpp)
add_executable(ploxa_json_pch_executable ${PLOXA_JSON_PCH_DIR}/main.cpp)
foreach(donor ploxa_json_pch_library ploxa_json_pch_executable)
  target_link_libraries(${donor} PRIVATE nlohmann_json::nlohmann_json)
  target_compile_options(${donor} PRIVATE ${PLOXA_WARNINGS} -Winvalid-pch)
  target_precompile_headers(${donor} PRIVATE <nlohmann/json.hpp> <string> <vector> <optional>
                            <map> <memory>)
endforeach()

function(ploxa_json_pch target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${target} REUSE_FROM ploxa_json_pch_executable)
  else()
    target_precompile_headers(${target} REUSE_FROM ploxa_json_pch_library)
  endif()
  target_compile_options(${target} PRIVATE -Winvalid-pch)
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
