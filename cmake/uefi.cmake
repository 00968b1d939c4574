include(${PROJECT_SOURCE_DIR}/cmake/keys.cmake)
find_program(LLD_LINK lld-link REQUIRED)
find_program(LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

# Built for size: the images live in the platform's flash. -Oz with one section per
# function and per object lets lld-link drop what nothing reaches (/opt:ref: in COFF only
# COMDAT sections are collected) and fold identical code and constants (/opt:icf). The
# digests and signature arithmetic of an update cost milliseconds either way; what takes
# time is the USB traffic and the controller's waits.
set(UEFI_COMPILE_FLAGS
  --target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -fno-stack-protector
  -nostdlibinc -fno-threadsafe-statics -mno-stack-arg-probe -fshort-wchar
  -Wall -Wextra -Werror -Oz -ffunction-sections -fdata-sections)

# CMake takes clang aimed at windows-msvc for an MSVC look-alike and leaves its dependency
# flags to the Windows platform module, which the Generic system never loads. Without them
# ninja records no headers, and a changed struct leaves stale objects on the old layout.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

set(CMAKE_CXX_LINK_EXECUTABLE
  "${LLD_LINK} /nologo /subsystem:efi_boot_service_driver /nodefaultlib /opt:ref /opt:icf /map:<TARGET>.map /entry:<LINK_FLAGS> /out:<TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_EXECUTABLE_SUFFIX ".efi")

include(${PROJECT_SOURCE_DIR}/cmake/forms.cmake)  # compiled setup forms and strings join SETUP_SOURCES
include(${PROJECT_SOURCE_DIR}/cmake/camera_strings.cmake)  # the camera driver's string packages join CAMERA_SOURCES
add_library(uefi_crt OBJECT arch/crt_uefi.cpp arch/cpu_x64.cpp)
add_library(common_fw OBJECT ${COMMON_SOURCES})
add_library(platform_fw OBJECT ${PLATFORM_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
foreach(lib uefi_crt common_fw platform_fw)
  target_compile_options(${lib} PRIVATE ${UEFI_COMPILE_FLAGS})
  target_include_directories(${lib} PRIVATE ${PROJECT_SOURCE_DIR})
endforeach()

# add_efi_image(<name> ENTRY <symbol> [SUBSYSTEM app|driver] SOURCES ... [OBJECTS ...])
function(add_efi_image name)
  cmake_parse_arguments(A "" "ENTRY;SUBSYSTEM;MIN_RELOCS" "SOURCES;OBJECTS" ${ARGN})
  if(NOT A_MIN_RELOCS)
    set(A_MIN_RELOCS 0)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${UEFI_COMPILE_FLAGS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:uefi_crt> ${A_OBJECTS})
  set_target_properties(${name} PROPERTIES LINK_FLAGS "${A_ENTRY}")
  if(A_SUBSYSTEM STREQUAL "app")
    set_target_properties(${name} PROPERTIES LINK_FLAGS "${A_ENTRY} /subsystem:efi_application")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_efi_image.sh ${LLVM_READOBJ} $<TARGET_FILE:${name}>
            $<IF:$<STREQUAL:${A_SUBSYSTEM},app>,application,driver> ${A_MIN_RELOCS}
    VERBATIM)
endfunction()

add_efi_image(CamCtlrFwUpdate ENTRY CamCtlrFwUpdateEntry MIN_RELOCS 1 SOURCES ${CAMERA_SOURCES}
              OBJECTS $<TARGET_OBJECTS:common_fw>)
target_compile_definitions(CamCtlrFwUpdate PRIVATE CAMERA_REQUIRE_SIGNED_HEAD=$<BOOL:${CAMERA_REQUIRE_SIGNED_HEAD}>)
add_efi_image(ZvSetup ENTRY ZvSetupEntry SOURCES ${SETUP_SOURCES}
              OBJECTS $<TARGET_OBJECTS:common_fw>)

# Driver code may include only freestanding headers.
add_custom_target(check_freestanding ALL
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_freestanding.sh ${PROJECT_SOURCE_DIR} ${FREESTANDING_DIRS}
  VERBATIM)
# The shared routines, the stand-ins and the simulator include no driver's header.
add_custom_target(check_layers ALL
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/check_layers.sh ${PROJECT_SOURCE_DIR} "${DRIVER_DIRS}" ${BELOW_DRIVER_DIRS}
  VERBATIM)

if(EXISTS ${PROJECT_SOURCE_DIR}/qemu/CMakeLists.txt)
  add_subdirectory(qemu)
endif()
