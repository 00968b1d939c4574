enable_testing()
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
find_package(benchmark QUIET)

set(HOST_WARNINGS -Wall -Wextra -Werror)
set(HOST_SANITIZE_FLAGS)
if(FIRMWARE_SANITIZE)
  set(HOST_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
if(FIRMWARE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FIRMWARE_FUZZ needs clang++ (libFuzzer)")
  endif()
  list(APPEND HOST_SANITIZE_FLAGS -fsanitize=fuzzer-no-link)
  # Comparisons traced one by one where they guide no input and cost the slowest targets
  # most of their time: the big-number arithmetic compares its own intermediate numbers,
  # and the camera model's per-input reset walks its 64 KiB register file.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/camera/crypto/bignum.cpp
                              ${PROJECT_SOURCE_DIR}/platform/camera/camera_model.cpp PROPERTIES
                              COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  # The byte loops of the memory and string helpers compare only lengths and positions;
  # their edges stay instrumented.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/common/strings.cpp PROPERTIES
                              COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  # The simulated platform's own machinery (boot, memory, events, clock, the laptop's
  # assembly, the USB bus) is rebuilt for every input of the update-handler target but
  # parses no outside input of any target: no coverage instrumentation, the sanitizers
  # stay. Parsers other targets explore (HII, variables, device paths, protocol lookup,
  # image loading) keep theirs.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/sim/boot.cpp
                              ${PROJECT_SOURCE_DIR}/sim/boot_services.cpp
                              ${PROJECT_SOURCE_DIR}/sim/memory.cpp
                              ${PROJECT_SOURCE_DIR}/sim/events.cpp
                              ${PROJECT_SOURCE_DIR}/sim/clock.cpp
                              ${PROJECT_SOURCE_DIR}/sim/platform.cpp
                              ${PROJECT_SOURCE_DIR}/sim/board/laptop.cpp
                              ${PROJECT_SOURCE_DIR}/sim/usb/usb_bus.cpp PROPERTIES
                              COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()
add_compile_options(${HOST_WARNINGS} ${HOST_SANITIZE_FLAGS})
add_link_options(${HOST_SANITIZE_FLAGS})
# The tests and the fuzz targets spend their time in the libraries (drivers, models, the
# simulated platform): the sanitizer build optimises those lightly (-O1, the level the
# sanitizers are meant for; unoptimised, the slowest fuzz targets ran a few hundred inputs a
# second) and keeps test code and fuzz entry points at -O0. Set it to -O0 to step through a library in a debugger.
set(HOST_LIBRARY_OPTIMIZATION "" CACHE STRING "Extra compile option of every host library (asan preset: -O1)")
# Test code is not what fuzzers explore: no coverage instrumentation in test binaries.
set(TEST_CODE_FLAGS)
if(FIRMWARE_FUZZ)
  set(TEST_CODE_FLAGS -fno-sanitize=fuzzer-no-link)
endif()
# Precompiled GoogleTest header for the test binaries (one per build, shared; the asan preset
# uses it: a test file's compile was half parsing <gtest/gtest.h>). Every test file includes
# the header itself, and each project header is included first by its own .cpp, so the
# forced include hides no missing one there.
option(FIRMWARE_TEST_PCH "Precompile <gtest/gtest.h> for the test binaries" OFF)
include_directories(${PROJECT_SOURCE_DIR})
include(${PROJECT_SOURCE_DIR}/cmake/forms.cmake)  # compiled setup forms and strings join SETUP_SOURCES
include(${PROJECT_SOURCE_DIR}/cmake/keys.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/camera_strings.cmake)  # the camera driver's string packages join CAMERA_SOURCES

# Driver and stand-in code keeps the firmware rules on the host too.
set(DRIVER_HOST_FLAGS -fno-exceptions -fno-rtti -funwind-tables -fno-threadsafe-statics)
function(add_driver_library name)
  add_library(${name} STATIC ${ARGN} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_compile_options(${name} PRIVATE ${DRIVER_HOST_FLAGS})
endfunction()

# A target with this property set links the fuzzing copies of the driver libraries.
define_property(TARGET PROPERTY FIRMWARE_FUZZ_TARGET BRIEF_DOCS "Links the fuzzing copies of the driver libraries")
# fuzz_copy_library(<name> <sources>...): a driver library built twice, without coverage
# instrumentation for the tests and with it (<name>_fuzz) for the fuzz targets. Only where
# the tests spend their time in the library: the camera's RSA arithmetic runs three times
# slower instrumented, and its tests boot hundreds of updates.
set(FUZZ_COPY_LIBRARIES)
function(fuzz_copy_library name)
  add_driver_library(${name} ${ARGN})
  if(FIRMWARE_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
    add_driver_library(${name}_fuzz ${ARGN})
    set(FUZZ_COPY_LIBRARIES ${FUZZ_COPY_LIBRARIES} ${name} PARENT_SCOPE)
  endif()
endfunction()
# The library <name> or, for a fuzz target, its fuzzing copy.
function(driver_library_for out name)
  if(name IN_LIST FUZZ_COPY_LIBRARIES)
    set(${out} "$<IF:$<BOOL:$<TARGET_PROPERTY:FIRMWARE_FUZZ_TARGET>>,${name}_fuzz,${name}>" PARENT_SCOPE)
  else()
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

add_driver_library(common_host ${COMMON_SOURCES})
fuzz_copy_library(camera_host ${CAMERA_SOURCES})
add_driver_library(setup_host ${SETUP_SOURCES})
add_driver_library(platform_host ${PLATFORM_SOURCES})
driver_library_for(camera_lib camera_host)

# The simulated platform (host C++, may use the standard library).
collect_sources(SIM_SOURCES sim)
list(FILTER SIM_SOURCES EXCLUDE REGEX "/testing/")  # fixtures go to test_support only
add_library(sim STATIC ${SIM_SOURCES})
# formsdump_lib (tools/formsdump) is the one reader of compiled form packages; the
# simulated routing and form browser read the forms through it.
target_link_libraries(sim PUBLIC Threads::Threads formsdump_lib)

set(FIRMWARE_HOST_LIBS
  "$<LINK_GROUP:RESCAN,${camera_lib},setup_host,platform_host,sim,common_host>"
  OpenSSL::Crypto Threads::Threads)

# Host-side helpers shared by tests (fixtures, image generators); not part of any driver.
set(TEST_SUPPORT_SOURCES)
foreach(dir common camera setup platform sim tools)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
  list(FILTER found INCLUDE REGEX "/testing/[^/]*\\.cpp$")
  list(FILTER found EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  list(APPEND TEST_SUPPORT_SOURCES ${found})
endforeach()
# Fixtures named *_nx.cpp stand for driver code and keep the driver flags, so tests
# unwind through frames built as the drivers are (-fno-exceptions -funwind-tables).
file(GLOB_RECURSE DRIVER_FLAG_FIXTURES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/*/testing/*_nx.cpp")
set_source_files_properties(${DRIVER_FLAG_FIXTURES} PROPERTIES COMPILE_OPTIONS "${DRIVER_HOST_FLAGS}")
add_library(test_support STATIC ${TEST_SUPPORT_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
target_link_libraries(test_support PUBLIC ${FIRMWARE_HOST_LIBS} GTest::gtest)
# Fixtures read the test keys from the source tree.
target_compile_definitions(test_support PRIVATE PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

include(GoogleTest)
# The test binaries; the g++ build leaves them out: it checks that the drivers, the
# simulated platform, the fixtures and the tools build warning-free with a second
# compiler, while the tests are compiled with -Werror and run in the sanitizer build.
option(FIRMWARE_TEST_BINARIES "Build the *_test.cpp binaries" ON)
set(TEST_DIRS common camera setup platform sim tools arch)
foreach(dir IN LISTS TEST_DIRS)
  collect_kind(tests test ${dir})
  list(FILTER tests EXCLUDE REGEX "/build[^/]*/")
  if(tests AND FIRMWARE_TEST_BINARIES)
    add_executable(${dir}_tests ${tests})
    target_compile_options(${dir}_tests PRIVATE ${TEST_CODE_FLAGS})
    if(FIRMWARE_TEST_PCH)
      if(NOT first_test_target)
        set(first_test_target ${dir}_tests)
        target_precompile_headers(${dir}_tests PRIVATE <gtest/gtest.h>)
      else()
        target_precompile_headers(${dir}_tests REUSE_FROM ${first_test_target})
      endif()
    endif()
    target_link_libraries(${dir}_tests PRIVATE test_support GTest::gtest_main ${FIRMWARE_HOST_LIBS})
    # GoogleTest's assertions expand to if/else; g++ flags one under an unbraced if.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${dir}_tests PRIVATE -Wno-dangling-else)
    endif()
    target_compile_definitions(${dir}_tests PRIVATE PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                               PROJECT_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${dir}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endforeach()

# The camera driver's signed-head policy in both settings: the host libraries keep the
# default (what the rest of the suite expects), and the update handler is built once more
# requiring the head, with its policy test linked against that copy; the archive's own
# copy is then never pulled in.
add_library(camera_head_required OBJECT ${PROJECT_SOURCE_DIR}/camera/core/update_handler.cpp)
target_compile_options(camera_head_required PRIVATE ${DRIVER_HOST_FLAGS})
target_compile_definitions(camera_head_required PRIVATE CAMERA_REQUIRE_SIGNED_HEAD=1)
add_executable(camera_head_required_tests ${PROJECT_SOURCE_DIR}/camera/core/update_handler_policy_test.cpp
               $<TARGET_OBJECTS:camera_head_required>)
target_link_libraries(camera_head_required_tests PRIVATE test_support GTest::gtest_main ${FIRMWARE_HOST_LIBS})
target_compile_definitions(camera_head_required_tests PRIVATE PROJECT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(camera_head_required_tests PRIVATE -Wno-dangling-else)
endif()
gtest_discover_tests(camera_head_required_tests TEST_PREFIX "head_required." DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS unit)

# Fuzz targets: <name>_fuzz.cpp anywhere, each its own libFuzzer binary. Under CTest each
# replays its kept corpus, fuzz_seeds/<name>_fuzz/ beside the source (read in place, when
# there is one), and what earlier runs found (build/<preset>/fuzz-corpus/<name>_fuzz, where new finds go), then
# fuzzes for FUZZ_SECONDS; FUZZ_SECONDS in the environment wins at test time, 0 replays only.
set(FUZZ_SECONDS 4 CACHE STRING "Seconds each fuzz target fuzzes under CTest, after its corpus")
if(FIRMWARE_FUZZ)
  collect_kind(fuzzers fuzz common camera setup platform sim tools)
  foreach(src IN LISTS fuzzers)
    get_filename_component(fname ${src} NAME_WE)
    get_filename_component(fdir ${src} DIRECTORY)
    file(GLOB loose_seeds LIST_DIRECTORIES false ${fdir}/fuzz_seeds/*)
    if(loose_seeds)
      message(WARNING "${fdir}/fuzz_seeds/ holds files of no target: seeds go in fuzz_seeds/<target>/")
    endif()
    add_executable(${fname} ${src})
    set_target_properties(${fname} PROPERTIES FIRMWARE_FUZZ_TARGET ON)
    target_link_libraries(${fname} PRIVATE test_support ${FIRMWARE_HOST_LIBS})
    target_link_options(${fname} PRIVATE -fsanitize=fuzzer)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz-corpus/${fname})
    add_test(NAME fuzz.${fname}
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/run_fuzz_target.sh $<TARGET_FILE:${fname}> ${FUZZ_SECONDS}
                     ${PROJECT_BINARY_DIR}/fuzz-corpus/${fname} ${fdir}/fuzz_seeds/${fname})
    set_tests_properties(fuzz.${fname} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
endif()

# Benchmarks: <name>_bench.cpp, each its own program that prints its figures.
collect_kind(benches bench common camera setup platform sim tools)
foreach(src IN LISTS benches)
  get_filename_component(bname ${src} NAME_WE)
  add_executable(${bname} ${src})
  target_link_libraries(${bname} PRIVATE test_support ${FIRMWARE_HOST_LIBS})
  if(benchmark_FOUND)
    target_link_libraries(${bname} PRIVATE benchmark::benchmark)
  endif()
endforeach()

# Host tools and the main job: tools/<name>/CMakeLists.txt.
file(GLOB tool_lists CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt")
foreach(list_file IN LISTS tool_lists)
  get_filename_component(tool_dir ${list_file} DIRECTORY)
  add_subdirectory(${tool_dir})
endforeach()

# Driver code may include only freestanding headers.
add_test(NAME build.freestanding_headers
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_freestanding.sh ${PROJECT_SOURCE_DIR} ${FREESTANDING_DIRS})
# The shared routines, the stand-ins and the simulator include no driver's header.
add_test(NAME build.layer_includes
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_layers.sh ${PROJECT_SOURCE_DIR} "${DRIVER_DIRS}" ${BELOW_DRIVER_DIRS})

# Every library target of the build, wherever it was added.
function(collect_library_targets out dir)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    collect_library_targets(more ${sub})
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
if(HOST_LIBRARY_OPTIMIZATION)
  collect_library_targets(all_targets ${PROJECT_SOURCE_DIR})
  foreach(t IN LISTS all_targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      target_compile_options(${t} PRIVATE ${HOST_LIBRARY_OPTIMIZATION})
    endif()
  endforeach()
endif()
