# The camera driver's three-string packages in fifteen languages, compiled by formsc from
# camera/core/strings/<tag>.strings into camera::CameraStringPackages (declared in
# camera/core/string_packages.h). Needs FORMSC_COMMAND from forms.cmake.
set(CAMERA_STRING_LANGUAGES ${SETUP_STRING_LANGUAGES})
set(CAMERA_STRINGS_DIR ${PROJECT_SOURCE_DIR}/camera/core/strings)
set(CAMERA_STRINGS_GEN ${FORMS_GEN_ROOT}/camera/core)
file(MAKE_DIRECTORY ${CAMERA_STRINGS_GEN})
set(CAMERA_STRING_FILES "")
foreach(lang IN LISTS CAMERA_STRING_LANGUAGES)
  list(APPEND CAMERA_STRING_FILES ${CAMERA_STRINGS_DIR}/${lang}.strings)
endforeach()
add_custom_command(
  OUTPUT ${CAMERA_STRINGS_GEN}/strings.bin ${CAMERA_STRINGS_GEN}/strings.cpp
  COMMAND ${FORMSC_COMMAND} strings --namespace camera -o ${CAMERA_STRINGS_GEN}/strings.bin
          --cpp ${CAMERA_STRINGS_GEN}/strings.cpp --symbol CameraStringPackages ${CAMERA_STRING_FILES}
  DEPENDS ${CAMERA_STRING_FILES} ${FORMSC_DEPENDS}
  COMMENT "formsc camera strings"
  VERBATIM)
list(APPEND CAMERA_SOURCES ${CAMERA_STRINGS_GEN}/strings.cpp)
