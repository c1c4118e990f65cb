# What `cmake --install` puts on the system and how `cpack -G DEB` (make
# package) wraps it: the two programs, the desktop entry, the MIME types of
# the world files, the icon in every hicolor size (drawn by kelo-icon from the
# ROM font at build time), the manual pages (from their scdoc sources) and the
# Debian documentation files.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
find_program(GZIP gzip REQUIRED)

set(KELO_PACKAGE_MAINTAINER "Kelo developers <kelo@invalid.example>" CACHE STRING
    "Maintainer named in the Debian package")
set(KELO_DIST ${CMAKE_SOURCE_DIR}/dist)
set(KELO_GENERATED ${CMAKE_BINARY_DIR}/dist)

# Manual pages, compressed as Debian ships them (-n: no name or time stamp).
set(KELO_MAN_PAGES)
foreach(page kelo86.6 kelo-run.6)
  set(out ${KELO_GENERATED}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KELO_GENERATED}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${SCDOC} -DIN=${KELO_DIST}/man/${page}.scd
            -DOUT=${KELO_GENERATED}/man/${page} -P ${CMAKE_SOURCE_DIR}/cmake/filter_file.cmake
    COMMAND ${GZIP} -9nf ${KELO_GENERATED}/man/${page}
    DEPENDS ${KELO_DIST}/man/${page}.scd ${CMAKE_SOURCE_DIR}/cmake/filter_file.cmake
    COMMENT "Manual page ${page}")
  list(APPEND KELO_MAN_PAGES ${out})
endforeach()

# The icon, one PNG per size.
set(KELO_ICONS)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND KELO_ICONS ${KELO_GENERATED}/icons/${size}x${size}/apps/kelo.png)
endforeach()
add_custom_command(OUTPUT ${KELO_ICONS}
  COMMAND kelo-icon ${KELO_GENERATED}/icons
  DEPENDS kelo-icon
  COMMENT "Drawing the icon")

# The Debian changelog of this version; its date follows SOURCE_DATE_EPOCH when set.
string(TIMESTAMP KELO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${KELO_DIST}/changelog.in ${KELO_GENERATED}/changelog @ONLY)
set(KELO_CHANGELOG ${KELO_GENERATED}/changelog.gz)
add_custom_command(OUTPUT ${KELO_CHANGELOG}
  COMMAND ${GZIP} -9nkf ${KELO_GENERATED}/changelog
  DEPENDS ${KELO_GENERATED}/changelog
  COMMENT "Debian changelog")

add_custom_target(kelo_dist ALL DEPENDS ${KELO_MAN_PAGES} ${KELO_ICONS} ${KELO_CHANGELOG})

# Debian keeps games in /usr/games (on every user's PATH).
set(KELO_INSTALL_BINDIR games CACHE STRING "Where the programs go, below the install prefix")
install(TARGETS kelo86 kelo-run RUNTIME DESTINATION ${KELO_INSTALL_BINDIR})
install(FILES ${KELO_DIST}/kelo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KELO_DIST}/kelo-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kelo.xml)
foreach(icon ${KELO_ICONS})
  get_filename_component(apps ${icon} DIRECTORY)
  get_filename_component(sized ${apps} DIRECTORY)
  get_filename_component(size ${sized} NAME)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()
install(FILES ${KELO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${KELO_DIST}/copyright ${KELO_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${KELO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player for the DOS game ZZT and its worlds")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Kelo runs the DOS game ZZT (and Super ZZT) unchanged in a small emulated IBM PC\n"
    "and shows its text screen in a window, with sound, screenshots and GIF and\n"
    "WAV recordings. A double-click on a world opens it; the game's own files are\n"
    "looked up beside the world or in Kelo's engine folder.\n"
    "kelo-run runs a world or a DOS program headless, for tests and world authors.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KELO_DIST}/debian/postinst ${KELO_DIST}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
