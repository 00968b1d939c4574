# Camera image signature keys are platform data: the public keys of a key directory become
# a header at configure time. The generator is a host program built here with the host
# compiler and OpenSSL, so the cross-compiled firmware build gets the same header.
set(CAMERA_SIGNATURE_KEY_DIR "${PROJECT_SOURCE_DIR}/keys/test/public" CACHE PATH
    "Directory with rsa256.pem, rsa2048.pem and rsa3072.pem: public keys of camera image signatures")

find_program(KEYS_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
set(keys_generator_source ${PROJECT_SOURCE_DIR}/keys/make_key_header.cpp)
set(keys_generator ${PROJECT_BINARY_DIR}/keys/make_key_header)
set(keys_include_dir ${PROJECT_BINARY_DIR}/generated)
set(keys_header ${keys_include_dir}/keys/signature_keys.h)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/keys ${keys_include_dir}/keys)

if(${keys_generator_source} IS_NEWER_THAN ${keys_generator})
  execute_process(
    COMMAND ${KEYS_HOST_CXX} -std=c++17 -O1 -Wall -Wextra -o ${keys_generator} ${keys_generator_source} -lcrypto
    RESULT_VARIABLE keys_result ERROR_VARIABLE keys_error)
  if(keys_result)
    message(FATAL_ERROR "keys: building make_key_header failed (needs libssl-dev):\n${keys_error}")
  endif()
endif()

execute_process(COMMAND ${keys_generator} ${CAMERA_SIGNATURE_KEY_DIR} ${keys_header}.new
                RESULT_VARIABLE keys_result ERROR_VARIABLE keys_error)
if(keys_result)
  message(FATAL_ERROR "keys: ${keys_error}")
endif()
# Rewritten only when the keys change, so a reconfigure does not rebuild the driver.
configure_file(${keys_header}.new ${keys_header} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${keys_generator_source}
             ${CAMERA_SIGNATURE_KEY_DIR}/rsa256.pem ${CAMERA_SIGNATURE_KEY_DIR}/rsa2048.pem
             ${CAMERA_SIGNATURE_KEY_DIR}/rsa3072.pem)
include_directories(${keys_include_dir})
