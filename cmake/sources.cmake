# Source lists by component. Each directory's *.cpp files belong to its component, except
# tests (*_test.cpp), fuzz targets (*_fuzz.cpp) and benchmarks (*_bench.cpp), which live
# beside the code they exercise.
function(collect_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  list(FILTER files EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  list(FILTER files EXCLUDE REGEX "/(host|testing)/")  # host-only code inside freestanding dirs
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(collect_kind out kind)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*_${kind}.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

collect_sources(COMMON_SOURCES common)
collect_sources(CAMERA_SOURCES camera)
collect_sources(SETUP_SOURCES setup)
collect_sources(PLATFORM_SOURCES platform)

# Freestanding code: what the firmware images are made of.
set(FREESTANDING_DIRS common camera setup platform arch qemu)
# The drivers, and what sits below them and includes nothing of theirs.
set(DRIVER_DIRS camera setup)
set(BELOW_DRIVER_DIRS common platform sim)
