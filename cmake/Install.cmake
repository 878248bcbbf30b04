# Install layout and packages.
#
#   ${prefix}/bin/vetra-host                                      runtime
#   ${prefix}/${VETRA_LIB_DIR}/vetra-host/libvetra-host-formats.so runtime: vetra-host's own
#   ${prefix}/${VETRA_MODULES_DIR}/libVetraDocumentTemplate.so    runtime (run path $ORIGIN)
#   ${prefix}/${VETRA_MODULES_DIR}/libVetraCore.so                core
#   ${prefix}/share/doc/vetra-document-template-dev/              dev: protocol reference, host guide, schemas
#   ${prefix}/share/doc/vetra-document-template-dev/examples/     dev: example hosts with their build files
#   ${prefix}/share/man/man3/vetra_dt_*.3.gz                      dev: the C functions
#   ${prefix}/include/vetra/                                      dev: the interface headers
#   ${prefix}/${VETRA_LIB_DIR}/cmake/VetraDocumentTemplate/       dev: find_package(VetraDocumentTemplate)
#   ${prefix}/${VETRA_LIB_DIR}/pkgconfig/vetra-document-template.pc   dev
#   ${prefix}/share/man/man1/vetra-host.1.gz                      runtime
#   ${prefix}/share/bash-completion/completions/vetra-host        runtime
#
# The modules folder is Debian's place for private libraries,
# /usr/lib/<multi-arch triplet>/VetraModules: the plug-in is a loadable
# module under its plain file name, never linked against. It finds the core
# library beside it through its run path; the host finds the plug-in at
# <exe>/../${VETRA_MODULES_DIR}. vetra-host's private library, which only
# some of its commands load (host/formats.h), lies in a folder of its own
# beside the modules folder, found at <exe>/../${VETRA_LIB_DIR}/vetra-host.
# No installed file keeps a run path into the build tree.
#
# `cpack` makes one .tar.gz of everything and a .deb per component: the core
# library on its own (an editor that brings its own core library replaces
# that package), the plug-in with the host tool, and the development files.

set(VETRA_PACKAGE_NAME "vetra-document-template")
set(VETRA_CORE_PACKAGE_NAME "vetra-core")
set(VETRA_DEV_PACKAGE_NAME "vetra-document-template-dev")
set(VETRA_INCLUDE_DIR "include" CACHE STRING "Header folder, relative to the prefix")
set(VETRA_DOC_DIR "share/doc/${VETRA_PACKAGE_NAME}"
    CACHE STRING "Documentation folder, relative to the prefix")
set(VETRA_PACKAGE_MAINTAINER "Vetra Document Template maintainers <maintainers@vetra.invalid>"
    CACHE STRING "Maintainer named in the .deb packages")
set(VETRA_DEV_DOC_DIR "share/doc/${VETRA_DEV_PACKAGE_NAME}")
set(VETRA_PACKAGE_HOMEPAGE "https://vetra.invalid/document-template"
    CACHE STRING "Homepage named in the .deb packages")
set(VETRA_CMAKE_DIR "${VETRA_LIB_DIR}/cmake/VetraDocumentTemplate")
set(VETRA_PKGCONFIG_DIR "${VETRA_LIB_DIR}/pkgconfig")

# The core library links only system libraries: nothing to find at run time.
set_target_properties(VetraCore PROPERTIES INSTALL_RPATH "")
# The host links no plug-in code: it loads the plug-in by its path.
set_target_properties(vetra-host PROPERTIES INSTALL_RPATH "")
# Its private library links only system libraries.
set_target_properties(vetra-host-formats PROPERTIES INSTALL_RPATH "")

install(TARGETS VetraDocumentTemplate
        LIBRARY DESTINATION "${VETRA_MODULES_DIR}" COMPONENT runtime)
install(TARGETS VetraCore
        LIBRARY DESTINATION "${VETRA_MODULES_DIR}" COMPONENT core NAMELINK_SKIP)
install(TARGETS vetra-host
        RUNTIME DESTINATION "bin" COMPONENT runtime)
install(TARGETS vetra-host-formats
        LIBRARY DESTINATION "${VETRA_HOST_LIBRARY_DIR}" COMPONENT runtime)

# vetra-host's man page and bash completion.
install(FILES "${VETRA_HOST_MAN_PAGE}" DESTINATION "share/man/man1" COMPONENT runtime)
install(FILES "${CMAKE_SOURCE_DIR}/host/share/vetra-host.bash" RENAME vetra-host
        DESTINATION "share/bash-completion/completions" COMPONENT runtime)

# The documents for host developers, and the example hosts with a build file
# each (CMake, make with pkg-config), go with the development files.
install(FILES "${CMAKE_SOURCE_DIR}/docs/protocol.md" "${CMAKE_SOURCE_DIR}/docs/host-guide.md"
        DESTINATION "${VETRA_DEV_DOC_DIR}" COMPONENT dev)
install(DIRECTORY "${CMAKE_SOURCE_DIR}/docs/schemas"
        DESTINATION "${VETRA_DEV_DOC_DIR}" COMPONENT dev
        FILES_MATCHING PATTERN "*.json")
install(FILES "${CMAKE_SOURCE_DIR}/examples/hosts/CMakeLists.txt"
              "${CMAKE_SOURCE_DIR}/examples/hosts/Makefile"
              "${CMAKE_SOURCE_DIR}/examples/hosts/c_host.c"
              "${CMAKE_SOURCE_DIR}/examples/hosts/cpp_host.cpp"
        DESTINATION "${VETRA_DEV_DOC_DIR}/examples" COMPONENT dev)
install(PROGRAMS "${CMAKE_SOURCE_DIR}/examples/hosts/python_host.py"
                 "${CMAKE_SOURCE_DIR}/examples/hosts/validate_answer.py"
        DESTINATION "${VETRA_DEV_DOC_DIR}/examples" COMPONENT dev)

# The man pages of the C functions: one page, and a link to it for each of
# the other names it describes.
set(VETRA_C_MAN_PAGE "${CMAKE_BINARY_DIR}/package/man3/vetra_dt_execute.3.gz")
add_custom_command(
  OUTPUT "${VETRA_C_MAN_PAGE}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/package/man3"
  COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/docs/vetra_dt_execute.3" > "${VETRA_C_MAN_PAGE}"
  DEPENDS "${CMAKE_SOURCE_DIR}/docs/vetra_dt_execute.3"
  VERBATIM)
add_custom_target(vetra_c_man_page ALL DEPENDS "${VETRA_C_MAN_PAGE}")
install(FILES "${VETRA_C_MAN_PAGE}" DESTINATION "share/man/man3" COMPONENT dev)
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/package/man3")
foreach(name vetra_dt_free vetra_dt_set_log_echo vetra_dt_version)
  file(CREATE_LINK "vetra_dt_execute.3.gz" "${CMAKE_BINARY_DIR}/package/man3/${name}.3.gz" SYMBOLIC)
  install(FILES "${CMAKE_BINARY_DIR}/package/man3/${name}.3.gz" DESTINATION "share/man/man3"
          COMPONENT dev)
endforeach()

# The development files: the headers, a CMake package and a pkg-config file.
# Both find the plug-in relative to their own place, so an installed tree can
# be moved or unpacked anywhere.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/include/vetra"
        DESTINATION "${VETRA_INCLUDE_DIR}" COMPONENT dev
        FILES_MATCHING PATTERN "*.h")

include(CMakePackageConfigHelpers)
set(VETRA_PLUGIN_FILE_NAME
    "${CMAKE_SHARED_MODULE_PREFIX}VetraDocumentTemplate${CMAKE_SHARED_MODULE_SUFFIX}")
file(RELATIVE_PATH VETRA_CMAKE_DIR_TO_PREFIX "/prefix/${VETRA_CMAKE_DIR}" "/prefix")
set(VETRA_BOOST_VERSION "${Boost_MAJOR_VERSION}.${Boost_MINOR_VERSION}")
configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/VetraDocumentTemplateConfig.cmake.in"
  "${CMAKE_BINARY_DIR}/package/VetraDocumentTemplateConfig.cmake"
  INSTALL_DESTINATION "${VETRA_CMAKE_DIR}"
  PATH_VARS VETRA_INCLUDE_DIR VETRA_MODULES_DIR)
write_basic_package_version_file(
  "${CMAKE_BINARY_DIR}/package/VetraDocumentTemplateConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_BINARY_DIR}/package/VetraDocumentTemplateConfig.cmake"
              "${CMAKE_BINARY_DIR}/package/VetraDocumentTemplateConfigVersion.cmake"
        DESTINATION "${VETRA_CMAKE_DIR}" COMPONENT dev)

# The pkg-config file: its prefix is chosen at install time
# (install-pkgconfig.cmake.in), so it is left in place here.
file(RELATIVE_PATH VETRA_PC_TO_PREFIX "/prefix/${VETRA_PKGCONFIG_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" VETRA_PC_TO_PREFIX "${VETRA_PC_TO_PREFIX}")
set(VETRA_PC_PREFIX "@VETRA_PC_PREFIX@")
configure_file("${CMAKE_CURRENT_LIST_DIR}/vetra-document-template.pc.in"
               "${CMAKE_BINARY_DIR}/package/vetra-document-template.pc.in" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/install-pkgconfig.cmake.in"
               "${CMAKE_BINARY_DIR}/package/install-pkgconfig.cmake" @ONLY)
install(SCRIPT "${CMAKE_BINARY_DIR}/package/install-pkgconfig.cmake" COMPONENT dev)

# Each package's copyright file and changelog (gzip -9n: the form Debian
# wants, and the same bytes on every build).
find_program(VETRA_GZIP gzip REQUIRED)
set(VETRA_CHANGELOG_GZ "${CMAKE_BINARY_DIR}/package/changelog.gz")
add_custom_command(
  OUTPUT "${VETRA_CHANGELOG_GZ}"
  COMMAND "${VETRA_GZIP}" -9nc "${CMAKE_SOURCE_DIR}/packaging/changelog" > "${VETRA_CHANGELOG_GZ}"
  DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog"
  VERBATIM)
add_custom_target(vetra_changelog ALL DEPENDS "${VETRA_CHANGELOG_GZ}")
set(VETRA_COMPONENTS runtime core dev)
set(VETRA_PACKAGES ${VETRA_PACKAGE_NAME} ${VETRA_CORE_PACKAGE_NAME} ${VETRA_DEV_PACKAGE_NAME})
foreach(component package IN ZIP_LISTS VETRA_COMPONENTS VETRA_PACKAGES)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${VETRA_CHANGELOG_GZ}"
          DESTINATION "share/doc/${package}" COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGE_NAME "${VETRA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Vetra")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VETRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "${VETRA_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL ${VETRA_COMPONENTS})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VETRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VETRA_PACKAGE_HOMEPAGE}")
# dpkg-shlibdeps reads the installed binaries and names the Debian packages
# of every library they link (Boost.Filesystem, spdlog, libsecret, the C++
# runtime; libzip, libpng, libwebp, fontconfig and ICU for vetra-host's
# private library), with the versions they need. The core library is found in the
# build tree's modules folder and left to the explicit dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${CMAKE_BINARY_DIR}/${VETRA_MODULES_DIR}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${VETRA_PACKAGE_NAME}")
# Multi-Arch: the core library of two architectures lies side by side in
# their triplet folders ("same"); the plug-in's package also holds
# /usr/bin/vetra-host, and a host needs the plug-in of its own architecture,
# so it is neither "same" nor "foreign"; the development files depend on it.
# CPack knows no Multi-Arch field: it goes in as a line of its own after the
# Section field, whose value CPack writes as it stands.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION "libs\nMulti-Arch: no")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${VETRA_CORE_PACKAGE_NAME}")
# The password goes to the Secret Service, which a keyring daemon provides.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Document-template plug-in of the Vetra editor, with a command-line host
The plug-in lists the document templates of a templates folder as a tree of
categories with preview pictures, and keeps the templates folder and its
credentials. The editor loads it from its modules folder; vetra-host sends
requests to it and writes a gallery page of the templates.")

set(CPACK_DEBIAN_CORE_PACKAGE_NAME "${VETRA_CORE_PACKAGE_NAME}")
set(CPACK_DEBIAN_CORE_PACKAGE_SECTION "libs\nMulti-Arch: same")
set(CPACK_COMPONENT_CORE_DESCRIPTION
    "Stand-in for the core library of the Vetra editor
A small libVetraCore in the editor's modules folder, with the module
settings and log helpers that the document-template plug-in links. An editor
that brings its own core library replaces this package.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME "${VETRA_DEV_PACKAGE_NAME}")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel\nMulti-Arch: no")
# The C++ interface header includes Boost's shared_ptr; the CMake package
# finds Boost's headers (libboost-dev brings their CMake package too). The
# host guide and the examples use Boost.DLL on std::filesystem, which needs
# no other Boost package.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "${VETRA_PACKAGE_NAME} (= ${PROJECT_VERSION}), libboost-dev (>= 1.74)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "Development files for hosts of the Vetra document-template plug-in
The headers of the plug-in's C++ interface and of its C entry point, a CMake
package (find_package(VetraDocumentTemplate)) and a pkg-config file
(vetra-document-template) that tell a host where the installed plug-in lies;
the host guide, the protocol reference with its JSON Schemas, the man pages
of the C functions and example hosts in C, C++ and Python.")

include(CPack)
