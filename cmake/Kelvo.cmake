# Build conventions shared by every library folder.

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)

# Client and server must compute identical floating-point results: no contraction
# into fused multiply-adds, never fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)

if(KELVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KELVO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kelvo_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A library folder holds include/kelvo/<lib>/, src/, tests/ and bench/.
function(kelvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# kelvo_add_tests(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest binary per library; each test case becomes one CTest test.
function(kelvo_add_tests name)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kelvo_add_bench(<name> SOURCES ... LIBS ...): built, never run by CI.
function(kelvo_add_bench name)
  if(NOT KELVO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# kelvo_add_fuzzer(<name> SOURCE fuzz/<name>.cpp LIBS ...): a libFuzzer target,
# built only in the clang fuzz build (scripts/fuzz.sh).
set_property(GLOBAL PROPERTY KELVO_FUZZERS "")
function(kelvo_add_fuzzer name)
  if(NOT KELVO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${name})
endfunction()

function(kelvo_finish_fuzzers)
  get_property(all GLOBAL PROPERTY KELVO_FUZZERS)
  add_custom_target(fuzzers ALL DEPENDS ${all})
  file(WRITE ${PROJECT_BINARY_DIR}/fuzzers.txt "")
  foreach(f IN LISTS all)
    file(APPEND ${PROJECT_BINARY_DIR}/fuzzers.txt "${f}\n")
  endforeach()
endfunction()
