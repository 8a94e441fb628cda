# Installing the program for a Linux desktop, and its Debian package (cpack).
include(GNUInstallDirs)

# The program's icon in the sizes of the icon theme, made from the page's SVG; the build tree
# keeps them beside the program, where it looks first.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_svg ${PROJECT_SOURCE_DIR}/src/control/page/icon.svg)
set(icon_root ${PROJECT_BINARY_DIR}/src/app/icons/hicolor)
set(icon_files "")
foreach(size 16 24 32 48 64 128 256)
  set(png ${icon_root}/${size}x${size}/apps/zarnik.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_root}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${icon_svg}
    DEPENDS ${icon_svg} VERBATIM)
  list(APPEND icon_files ${png})
endforeach()
set(svg ${icon_root}/scalable/apps/zarnik.svg)
add_custom_command(OUTPUT ${svg}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_root}/scalable/apps
  COMMAND ${CMAKE_COMMAND} -E copy ${icon_svg} ${svg}
  DEPENDS ${icon_svg} VERBATIM)
list(APPEND icon_files ${svg})
add_custom_target(zarnik_icons DEPENDS ${icon_files})
add_dependencies(zarnik zarnik_icons)

install(TARGETS zarnik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The desktop module, in the package's own library folder, where the program looks for it.
install(TARGETS zarnik_gtk LIBRARY DESTINATION lib/zarnik)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zarnik.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${icon_root} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# `make package` builds what it installs itself; installing must not build every test first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarnik)
set(CPACK_PACKAGE_VENDOR Zarnik)
set(CPACK_PACKAGE_CONTACT "Zarnik <zarnik@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Publish services of this computer through a tunnel")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The runtime packages of the libraries the program and its desktop module link, as
# dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
include(CPack)
