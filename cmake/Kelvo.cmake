# Build conventions shared by every library folder.

find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(Threads REQUIRED)
find_package(zstd REQUIRED)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET nettle hogweed)
pkg_check_modules(GMP REQUIRED IMPORTED_TARGET gmp)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(NGTCP2 REQUIRED IMPORTED_TARGET libngtcp2 libngtcp2_crypto_gnutls gnutls)
# asio (header-only): every target that uses it links kelvo-asio, so all of
# its translation units agree. asio picks aligned_alloc or operator new per
# translation unit, depending on which standard header came first; one choice
# everywhere keeps its frame allocator's new and delete matched. asio 1.22
# only recognises clang's old coroutine TS, so clang is told that co_await is
# there (g++ finds it by itself).
add_library(kelvo-asio INTERFACE)
target_compile_definitions(kelvo-asio INTERFACE ASIO_STANDALONE ASIO_DISABLE_STD_ALIGNED_ALLOC
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_link_libraries(kelvo-asio INTERFACE Threads::Threads)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
if(TARGET zstd::libzstd_shared)
  set(KELVO_ZSTD zstd::libzstd_shared)
else()
  set(KELVO_ZSTD zstd::libzstd_static)
endif()

# Client and server must compute identical floating-point results: no contraction
# into fused multiply-adds, never fast-math.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
# g++ 12 reports std::expected<std::optional<...>> members as maybe-uninitialized
# in optimised builds where they are not; the warning is noise there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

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

# kelvo_add_tests(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [FIXTURES_REQUIRED f] [PROCESSORS n])
# One GoogleTest binary per library; each test case becomes one CTest test.
function(kelvo_add_tests name)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;FIXTURES_REQUIRED;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_property(TARGET ${name} PROPERTY KELVO_ROLE tests)
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_FIXTURES_REQUIRED)
    list(APPEND props FIXTURES_REQUIRED ${ARG_FIXTURES_REQUIRED})
  endif()
  # A test that runs a whole game takes more than a processor: CTest counts
  # it as this many of its jobs.
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  # Last: the discovery script splits every value on ";", so of several
  # labels only the first sticks and the others trail unpaired.
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# kelvo_add_bench(<name> SOURCES ... LIBS ...): built; CI runs every case once
# for a moment to see that it still runs (scripts/bench-smoke.sh, the CTest
# test bench-smoke-<name>, label bench), never for its figures.
function(kelvo_add_bench name)
  if(NOT KELVO_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kelvo-testing benchmark::benchmark benchmark::benchmark_main)
  if(KELVO_TESTS)
    add_test(NAME bench-smoke-${name} COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/bench-smoke.sh $<TARGET_FILE:${name}>)
    # Started among the first: a few of them (a whole server's boot under
    # the sanitizers) take minutes, which the rest of the tests then hide.
    set_tests_properties(bench-smoke-${name} PROPERTIES LABELS bench TIMEOUT 600 COST 1000)
  endif()
  set_property(TARGET ${name} PROPERTY KELVO_ROLE bench)
  # Shaders come from the source tree, the sample world from the build tree
  # when it was made there.
  target_compile_definitions(${name} PRIVATE
    KELVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KELVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# kelvo_test_group(<lib> <group> LIBS ... [LABELS ...] [TIMEOUT s] [FIXTURES_REQUIRED f])
# The tests of one kind beside a folder's unit tests: tests/<group>/*.cpp of
# the calling folder make the GoogleTest binary <lib>-<group>-tests, linking
# <lib> and LIBS (gui: GL on SDL's offscreen driver; net: loopback sockets;
# e2e: the game executable). Nothing is added while the folder has none.
function(kelvo_test_group lib group)
  if(NOT KELVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;FIXTURES_REQUIRED" "LIBS;LABELS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/${group}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  set(extra)
  foreach(key TIMEOUT FIXTURES_REQUIRED)
    if(ARG_${key})
      list(APPEND extra ${key} ${ARG_${key}})
    endif()
  endforeach()
  kelvo_add_tests(${lib}-${group}-tests SOURCES ${srcs} LIBS ${lib} ${ARG_LIBS} LABELS ${ARG_LABELS} ${extra})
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
  set_property(TARGET ${name} PROPERTY KELVO_ROLE fuzz)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY KELVO_FUZZERS ${name})
endfunction()

function(kelvo_finish_fuzzers)
  get_property(all GLOBAL PROPERTY KELVO_FUZZERS)
  add_custom_target(fuzzers ALL DEPENDS ${all})
  list(JOIN all "\n" text)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n" @ONLY)
endfunction()

# The library of a folder (an interface library while it has no source) with
# its GoogleTest binary <lib>-tests from <dir>/tests/*.cpp and its benchmark
# binary <lib>-bench from <dir>/bench/*.cpp, both linking TEST_LIBS too.
function(_kelvo_folder lib dir include_dir)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;TEST_LIBS;TEST_LABELS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${lib} STATIC ${ARG_SOURCES})
    target_include_directories(${lib} PUBLIC ${include_dir})
    target_link_libraries(${lib} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE ${include_dir})
    target_link_libraries(${lib} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    set(extra)
    if(ARG_TEST_TIMEOUT)
      set(extra TIMEOUT ${ARG_TEST_TIMEOUT})
    endif()
    kelvo_add_tests(${lib}-tests SOURCES ${tests} LIBS ${lib} ${ARG_TEST_LIBS} LABELS ${ARG_TEST_LABELS} ${extra})
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
  if(benches)
    kelvo_add_bench(${lib}-bench SOURCES ${benches} LIBS ${lib} ${ARG_TEST_LIBS})
  endif()
endfunction()

# kelvo_library_folder(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_LIBS ...]
#                      [TEST_LABELS ...] [TEST_TIMEOUT s] [FUZZ_LIBS ...])
# The standard library folder: src/*.cpp make the library (an interface library
# while there are none), tests/*.cpp one GoogleTest binary <name>-tests,
# bench/*.cpp one benchmark binary <name>-bench (both linking TEST_LIBS too), and
# each ${PROJECT_SOURCE_DIR}/fuzz/<name>/<stem>.cpp one libFuzzer target
# fuzz_<stem> (linking FUZZ_LIBS too).
# New files join the build without touching any CMakeLists.txt.
function(kelvo_library_folder name)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_LIBS;TEST_LABELS;FUZZ_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  _kelvo_folder(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/include
    SOURCES ${srcs} PUBLIC_DEPS ${ARG_PUBLIC_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS}
    TEST_LIBS ${ARG_TEST_LIBS} TEST_LABELS ${ARG_TEST_LABELS} TEST_TIMEOUT ${ARG_TEST_TIMEOUT})
  file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${name}/*.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(stem ${f} NAME_WE)
    kelvo_add_fuzzer(fuzz_${stem} SOURCE ${f} LIBS ${name} ${ARG_FUZZ_LIBS})
  endforeach()
endfunction()

# kelvo_client_domain(<domain> STOREY platform|feature|composition [DEPS ...] [TEST_LIBS ...]
#                     [TEST_LABELS ...] [TEST_TIMEOUT s] [FUZZ_SOURCES ...] [FUZZ_LIBS ...])
# One client domain, src/<domain>/: its sources (src/<domain>/**/*.cpp outside
# tests/ and bench/) make the library kelvo-client-<domain> (underscores
# become hyphens), tests/*.cpp the GoogleTest binary kelvo-client-<domain>-tests
# and bench/*.cpp a benchmark. Headers are included from src/
# ("<domain>/<module>.hpp"). The executable in src/main links every domain.
# STOREY is the README's storey of the domain, kept on the library as
# KELVO_STOREY (the link graph carries it); scripts/check-layers.py refuses a
# domain that uses one of a higher storey.
#
# The fuzz build (KELVO_FUZZ) has no engine and no client: a domain with
# fuzz targets in fuzz/src/<domain>/ gives the sources of its decoders of
# outside bytes (and of what they call) as FUZZ_SOURCES, paths from the
# project root; they make the library kelvo-client-<domain>-decoders (linking
# FUZZ_LIBS), and each fuzz/src/<domain>/<stem>.cpp the target fuzz_<stem>.
set_property(GLOBAL PROPERTY KELVO_CLIENT_DOMAINS "")
function(kelvo_client_domain domain)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT;STOREY" "DEPS;TEST_LIBS;TEST_LABELS;FUZZ_SOURCES;FUZZ_LIBS" ${ARGN})
  if(NOT ARG_STOREY MATCHES "^(platform|feature|composition)$")
    message(FATAL_ERROR "kelvo_client_domain(${domain}): STOREY platform, feature or composition, not '${ARG_STOREY}'")
  endif()
  string(REPLACE "_" "-" lib "kelvo-client-${domain}")
  set(dir ${PROJECT_SOURCE_DIR}/src/${domain})
  if(KELVO_FUZZ)
    if(ARG_FUZZ_SOURCES)
      list(TRANSFORM ARG_FUZZ_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
      kelvo_add_library(${lib}-decoders SOURCES ${ARG_FUZZ_SOURCES} PUBLIC_DEPS ${ARG_FUZZ_LIBS})
      target_include_directories(${lib}-decoders PUBLIC ${PROJECT_SOURCE_DIR}/src)
      file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/src/${domain}/*.cpp)
      foreach(f IN LISTS fuzzers)
        get_filename_component(stem ${f} NAME_WE)
        kelvo_add_fuzzer(fuzz_${stem} SOURCE ${f} LIBS ${lib}-decoders)
      endforeach()
    endif()
    return()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "^${dir}/(tests|bench)/")
  _kelvo_folder(${lib} ${dir} ${PROJECT_SOURCE_DIR}/src
    SOURCES ${srcs} PUBLIC_DEPS ${ARG_DEPS}
    TEST_LIBS ${ARG_TEST_LIBS} TEST_LABELS ${ARG_TEST_LABELS} TEST_TIMEOUT ${ARG_TEST_TIMEOUT})
  set_target_properties(${lib} PROPERTIES KELVO_STOREY ${ARG_STOREY})
  set_property(GLOBAL APPEND PROPERTY KELVO_CLIENT_DOMAINS ${lib})
endfunction()

# Writes <build>/kelvo-links.tsv, one line per target of the project: name,
# type, role (the KELVO_ROLE property: tests, bench, fuzz, support for a
# library's own test support, or empty), source folder relative to the
# project, its storey (the KELVO_STOREY property of a client domain's library
# and of the composition's targets, or empty), and its direct link items.
# scripts/check-layers.py reads it to check the libraries' direction and the
# client's storeys, tests included.
function(_kelvo_directory_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subs)
    _kelvo_directory_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kelvo_write_link_graph)
  _kelvo_directory_targets(${PROJECT_SOURCE_DIR} targets)
  set(text "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
    get_target_property(role ${t} KELVO_ROLE)
    if(NOT role)
      set(role "")
    endif()
    set(deps)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND deps ${direct})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND deps ${iface})
    endif()
    list(REMOVE_DUPLICATES deps)
    list(JOIN deps " " deps)
    get_target_property(storey ${t} KELVO_STOREY)
    if(NOT storey)
      set(storey "")
    endif()
    string(APPEND text "${t}\t${type}\t${role}\t${rel}\t${storey}\t${deps}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/kelvo-links.tsv CONTENT "${text}" @ONLY)
endfunction()
