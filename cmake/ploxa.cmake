# Shared build rules: warnings, test and benchmark helpers, third-party targets.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED CONFIG)
find_package(GTest REQUIRED)
# RE2 for every expression outside text reaches: linear time, no recursion.
# Linked by hand: re2.pc's -pthread compile flag defines _REENTRANT and would make the shared
# precompiled header unusable.
find_library(RE2_LIBRARY re2 REQUIRED)
add_library(ploxa_re2 INTERFACE)
target_link_libraries(ploxa_re2 INTERFACE ${RE2_LIBRARY} Threads::Threads)
if(PLOXA_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
include(GoogleTest)

# PLOXA_SANITIZE=asan|tsan instruments the whole tree (scripts/sanitize); PLOXA_FUZZ builds the
# fuzz targets as libFuzzer programs with clang (scripts/fuzz). Each uses its own build folder.
set(PLOXA_SANITIZE "" CACHE STRING "Build with sanitizers: asan (ASan + UBSan) or tsan")
option(PLOXA_FUZZ "Build the fuzz targets as libFuzzer programs (clang)" OFF)
if(PLOXA_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(PLOXA_SANITIZE STREQUAL "tsan")
  # GCC warns wherever a header uses a standalone fence, which ThreadSanitizer does not model;
  # that is a fact about the model, not a fault to stop the build on.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer
                      $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(-fsanitize=thread)
  # Asio's std::atomic reference counts drop the last reference with a release decrement and
  # a standalone acquire fence, which TSan does not see: every delete of a shared executor or
  # operation was reported against the other thread's decrement. Boost's own counter decrements
  # with one acquire-release operation, which TSan models, so nothing is reported to suppress.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
elseif(NOT PLOXA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PLOXA_SANITIZE must be asan or tsan, not ${PLOXA_SANITIZE}")
endif()
if(PLOXA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PLOXA_FUZZ needs clang (libFuzzer)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(PLOXA_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wno-missing-field-initializers)
# GCC's local-only shadow warning has no clang counterpart; clang's -Wshadow also flags
# members and globals, which this tree does not hold itself to.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PLOXA_WARNINGS -Wshadow=local)
endif()
# Folders switch off GCC 12's false positives by name; clang does not know those names.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND PLOXA_WARNINGS -Wno-unknown-warning-option)
endif()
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

# ploxa_unity_build(TARGET [MAX n] [ACROSS_FOLDERS] [SKIP source ...]): compiles the target's
# C++ sources a folder at a time, at most n (default 8) to a translation unit (CMake's unity
# build, GROUP mode), so the headers they share are read once per group instead of once per
# file. ACROSS_FOLDERS fills each unit from consecutive sources regardless of their folder, for
# a target whose folders share one large closure. SKIP names the sources that cannot share a
# unit: a file-local name (log target, helper, alias) that a neighbour defines differently. A
# source with its own compile options is compiled on its own anyway. PLOXA_UNITY_BUILD=OFF
# compiles every source on its own.
option(PLOXA_UNITY_BUILD "Compile the targets that ask for it folder by folder" ON)
function(ploxa_unity_build target)
  cmake_parse_arguments(ARG "ACROSS_FOLDERS" "MAX" "SKIP" ${ARGN})
  if(NOT PLOXA_UNITY_BUILD)
    return()
  endif()
  if(ARG_SKIP)
    set_source_files_properties(${ARG_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  if(NOT ARG_MAX)
    set(ARG_MAX 8)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes a source included by the unit for a header and warns of its file-local types
  # inside types with linkage; each source is still compiled once, so nothing can mismatch.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    # The group is the source's, not the target's: a source a second target of the folder
    # lists keeps the first one's group rather than moving it out of that target's unit.
    get_source_file_property(group ${source} UNITY_GROUP)
    if(group)
      continue()
    endif()
    if(ARG_ACROSS_FOLDERS)
      set(folder all)
    else()
      get_filename_component(folder ${source} DIRECTORY)
      if(IS_ABSOLUTE "${folder}")
        file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
      endif()
    endif()
    string(MAKE_C_IDENTIFIER "${target}_${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${ARG_MAX}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_property(SOURCE ${source} PROPERTY UNITY_GROUP "${key}_${batch}")
  endforeach()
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

# GCC 12's false positives once Asio's coroutines and the error variants are inlined: the
# coroutine frames as mismatched new/delete, the variants' moves as maybe-uninitialized reads,
# their diagnostic forms in std::string concatenation as out-of-bounds copies. For the targets
# that inline the most of them (the media session manager, the native layers).
set(PLOXA_GCC12_INLINING_QUIRKS
  $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete$<SEMICOLON>-Wno-maybe-uninitialized>
  $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds$<SEMICOLON>-Wno-stringop-overflow>)

# ploxa_test_support(target): the folder's test_support/ headers, if it has any, shared
# by its tests, benchmarks and fuzz targets.
function(ploxa_test_support target)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_support)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/test_support)
  endif()
endfunction()

# ploxa_test_timeout(OUT SECONDS): a CTest time-out, scaled as ploxa_add_test's are for the
# entries registered by hand (the wrappers that run a test program in a namespace).
function(ploxa_test_timeout out seconds)
  # Sanitized code runs several times slower.
  if(PLOXA_SANITIZE)
    math(EXPR seconds "${seconds} * 4")
  endif()
  set(${out} ${seconds} PARENT_SCOPE)
endfunction()

# ploxa_add_test(NAME SOURCES ... DEPS ... [LABELS ...] [SERIAL])
# A GoogleTest binary registered with CTest, one CTest entry per test case. SERIAL runs its
# cases with nothing else of the suite beside them.
function(ploxa_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;UNDISCOVERED" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ploxa_test_main)
  ploxa_test_support(${name})
  ploxa_warnings(${name})
  # A test program's own code is compiled at -O1: it is nearly a fifth cheaper to compile than
  # at -O2 (-O0 is not: every inline function it uses is then emitted). The libraries under
  # test, the test support libraries among them, keep the build type's flags.
  target_compile_options(${name} PRIVATE ${PLOXA_O1})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # Sanitized code runs several times slower.
  if(PLOXA_SANITIZE)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  # Media end-to-end tests encode and decode in real time: each claims two processors so a
  # small machine runs them one at a time instead of starving them.
  # Nothing a test starts may leave loopback, not even the fall-back STUN server.
  set(properties TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "PLOXA_DEFAULT_STUN_URL=stun:127.0.0.1:19302")
  if("e2e" IN_LIST ARG_LABELS)
    list(APPEND properties PROCESSORS 2)
  endif()
  if(ARG_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  # An empty LABELS value would swallow the next property name as a label.
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # UNDISCOVERED: a GoogleTest filter of the tests that get no entry of their own, as they run
  # only through a wrapper's entry (which names the same filter).
  set(discovery)
  if(ARG_UNDISCOVERED)
    set(discovery TEST_FILTER "-${ARG_UNDISCOVERED}")
  endif()
  # A sanitized program on a loaded machine has taken over the 5 s default to list its tests,
  # and one listing that times out ends the whole CTest run.
  if(PLOXA_SANITIZE)
    list(APPEND discovery DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST ${discovery} PROPERTIES ${properties})
  # For the check that some entry runs every test of every program (scripts/CMakeLists.txt).
  set_property(GLOBAL APPEND PROPERTY PLOXA_TEST_PROGRAMS $<TARGET_FILE:${name}>)
endfunction()

# ploxa_add_benchmark(NAME SOURCES ... DEPS ...): a Google Benchmark program, not run by CTest.
function(ploxa_add_benchmark name)
  if(NOT PLOXA_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  ploxa_test_support(${name})
  ploxa_warnings(${name})
endfunction()

# ploxa_add_fuzz_target(NAME SOURCES ... DEPS ...)
# A libFuzzer target for a reader of outside input; see fuzz/README.md. Its seed corpus sits in
# fuzz/corpus/NAME and its dictionary, if any, in fuzz/NAME.dict beside the caller's sources.
# With PLOXA_FUZZ the program fuzz_NAME is a fuzzer; otherwise fuzz_NAME_replay feeds the
# corpus once to the entry function, as the CTest test fuzz.NAME.
function(ploxa_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  set(dict ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name}.dict)
  if(NOT EXISTS ${corpus})
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${corpus}")
  endif()
  if(NOT EXISTS ${dict})
    set(dict "")
  endif()
  if(PLOXA_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS} ploxa_fuzz_support)
    ploxa_test_support(fuzz_${name})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    ploxa_warnings(fuzz_${name})
    set_property(GLOBAL APPEND PROPERTY PLOXA_FUZZ_TARGETS "${name} $<TARGET_FILE:fuzz_${name}> ${corpus} ${dict}")
    if(NOT TARGET fuzz_all)
      add_custom_target(fuzz_all)
    endif()
    add_dependencies(fuzz_all fuzz_${name})
  else()
    add_executable(fuzz_${name}_replay ${ARG_SOURCES} $<TARGET_OBJECTS:ploxa_fuzz_replay_main>)
    target_link_libraries(fuzz_${name}_replay PRIVATE ${ARG_DEPS} ploxa_fuzz_support)
    ploxa_test_support(fuzz_${name}_replay)
    ploxa_warnings(fuzz_${name}_replay)
    target_compile_options(fuzz_${name}_replay PRIVATE ${PLOXA_O1})
    add_test(NAME fuzz.${name} COMMAND fuzz_${name}_replay ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 60)
  endif()
endfunction()

# The fuzz build lists its targets (name, program, seed corpus, dictionary) for scripts/fuzz.
function(ploxa_write_fuzz_manifest)
  get_property(targets GLOBAL PROPERTY PLOXA_FUZZ_TARGETS)
  list(JOIN targets "\n" lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt CONTENT "${lines}\n")
endfunction()
if(PLOXA_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ploxa_write_fuzz_manifest)
endif()
