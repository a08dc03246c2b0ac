# Install rules and the Debian package. The templates are embedded in the
# program, so the program, its manual page and its documents are all a
# system needs.
if(WIN32)
  # The Windows package: one zip with the program, the README, the manual
  # and the licences of the libraries linked into the program, which the
  # dependency script keeps in its prefix.
  install(TARGETS coralvane RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(DIRECTORY ${CORALVANE_WIN_DEPS_PREFIX}/share/licenses/ DESTINATION licenses
          PATTERN googletest EXCLUDE)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME coralvane)
  set(CPACK_PACKAGE_VENDOR "Coral Vane")
  set(CPACK_PACKAGE_FILE_NAME coralvane-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS coralvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME coralvane)
set(CPACK_PACKAGE_VENDOR "Coral Vane")
set(CPACK_PACKAGE_CONTACT "Coralvane developers <developers@coralvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "extract and restore WordPress backups, run local WordPress sites on Docker")
# Debian shows the extended description as it stands: lines of at most 80.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "coralvane reads the single-file backup archives (.crlvn) of a WordPress"
  "backup plugin, extracts them, and restores a site from them into an existing"
  "WordPress installation: files section by section, and the database streamed"
  "into MariaDB or MySQL with its URLs and table prefix rewritten. It also"
  "creates and runs isolated local WordPress sites on Docker, each with its own"
  "loopback address, trusted TLS certificate and hosts-file entry.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY coralvane)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://coralvane.example/")
# Depends from the shared libraries the program links; the programs it only
# drives are recommended (mkcert, sudo for the hosts file) or suggested (the
# Docker engine is the user's choice).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "mkcert, sudo")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "docker.io")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
