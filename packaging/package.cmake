# `make package`: a Debian package of everything `cmake --install` puts in place, named quorvix_<version>_<arch>.deb,
# left in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorvix developers")
set(CPACK_PACKAGE_CONTACT "The Quorvix developers <developers@quorvix.app>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvix.app/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The package's long description, wrapped as Debian control files want it.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Quorvix is a desktop application for learning mathematics. A student signs\n"
  "up, picks a topic and answers a short generated assessment, then sees the\n"
  "score at once. Every answer updates the student's progression in that\n"
  "skill, and a chart shows how each skill has grown over time.\n"
  "\n"
  "The package includes quorvix-server, the local knowledge-tracing and\n"
  "question-generation services. The application starts it by itself on a\n"
  "free port of 127.0.0.1 and ends it when its window closes, so it works\n"
  "without a network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
