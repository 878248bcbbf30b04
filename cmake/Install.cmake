# Install layout and packages.
#
#   ${prefix}/bin/vetra-host
#   ${prefix}/${VETRA_MODULES_DIR}/libVetraDocumentTemplate.so   (run path $ORIGIN)
#   ${prefix}/${VETRA_MODULES_DIR}/libVetraCore.so
#   ${prefix}/share/doc/vetra-document-template/   protocol reference and schemas
#
# The plug-in finds the core library beside it through its run path, the way
# the editor's modules folder holds them; the host finds the plug-in at
# <exe>/../${VETRA_MODULES_DIR}. No installed file keeps a run path into the
# build tree. `cpack` makes a .tar.gz and a .deb of the same layout.

include(GNUInstallDirs)

set(VETRA_PACKAGE_NAME "vetra-document-template")
set(VETRA_DOC_DIR "${CMAKE_INSTALL_DATADIR}/doc/${VETRA_PACKAGE_NAME}"
    CACHE STRING "Documentation folder, relative to the prefix")
set(VETRA_PACKAGE_MAINTAINER "Vetra Document Template maintainers <maintainers@vetra.invalid>"
    CACHE STRING "Maintainer named in the .deb package")

# The core library links only system libraries: nothing to find at run time.
set_target_properties(VetraCore PROPERTIES INSTALL_RPATH "")
# The host links no plug-in code: it loads the plug-in by its path.
set_target_properties(vetra-host PROPERTIES INSTALL_RPATH "")

install(TARGETS VetraDocumentTemplate VetraCore
        LIBRARY DESTINATION "${VETRA_MODULES_DIR}" COMPONENT runtime
        NAMELINK_SKIP)
install(TARGETS vetra-host
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runtime)

install(FILES "${CMAKE_SOURCE_DIR}/docs/protocol.md"
        DESTINATION "${VETRA_DOC_DIR}" COMPONENT runtime)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/schemas"
        DESTINATION "${VETRA_DOC_DIR}" COMPONENT runtime
        FILES_MATCHING PATTERN "*.json")

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME "${VETRA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Vetra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Document-template plug-in of the Vetra editor, with a command-line host")
set(CPACK_PACKAGE_DESCRIPTION
    "Lists the document templates of a templates folder as a tree of categories with preview pictures, and keeps the templates folder and its credentials. The plug-in and the editor's core library go into the modules folder lib/VetraModules; vetra-host sends requests to the plug-in and writes a gallery page of the templates.")
set(CPACK_PACKAGE_CONTACT "${VETRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "${VETRA_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VETRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# dpkg-shlibdeps reads the installed binaries and names the Debian packages
# of every library they link (Boost.Filesystem, spdlog, libsecret, the C++
# runtime), with the versions they need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The password goes to the Secret Service, which a keyring daemon provides.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

include(CPack)
