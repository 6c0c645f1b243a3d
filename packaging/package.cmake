# The Debian package: `cpack -G DEB` in the build folder (after a build)
# writes tachyra_VERSION_ARCH.deb. Dependencies come from dpkg-shlibdeps.
# Included by the top-level CMakeLists.txt on Linux.

# Manual pages, compressed as Debian wants them.
set(tachyra_man_pages tachyra tachyractl)
foreach(page ${tachyra_man_pages})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.1)
  set(packed ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${packed}
    DEPENDS ${source}
    VERBATIM)
  list(APPEND tachyra_packed_docs ${packed})
  install(FILES ${packed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(tachyra_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${tachyra_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/packaging/changelog ${tachyra_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(tachyra_packed_docs ALL DEPENDS ${tachyra_packed_docs} ${tachyra_changelog})
install(FILES ${tachyra_changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Packaging takes what the build made; it does not build (build first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tachyra)
set(CPACK_PACKAGE_VENDOR "The Tachyra authors")
set(CPACK_PACKAGE_CONTACT "Tachyra maintainers <help@tachyra.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read and set the read speed of CD, DVD and BD drives")
# The synopsis is the summary above; CPack indents these lines and turns the
# empty one into the paragraph mark.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tachyra sends optical drives SCSI/MMC commands to read and set their read
speed: make a drive quiet, or slow enough to read a worn disc. Speeds are
remembered per drive model and re-applied at start.

This package holds the desktop app (tachyra, Qt 6) with its tray icon and
speed-list editor, and tachyractl, the same features for scripts and
terminals. Both can run on a built-in emulated drive bay (--emulate demo).")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.tachyra.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
