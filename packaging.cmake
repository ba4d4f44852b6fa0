# The Debian package: `cpack -G DEB` in the build folder gives lumivane_<version>_<arch>.deb.
# Library dependencies come from dpkg-shlibdeps on the installed program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VENDOR Tavrikon)
set(CPACK_PACKAGE_CONTACT "Tavrikon <lumivane@tavrikon.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Viewer for USB analogue video grabbers")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the live picture of a two-input USB video grabber in a window or full\n"
    "screen with a mouse-driven on-screen menu, takes snapshots, and serves the\n"
    "same picture to web browsers.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The picture is drawn through OpenGL: Mesa's drivers, unless the machine has others.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libgl1-mesa-dri")
# apt updates the package: the root helper of self-updating copies (component
# "selfupdate") stays out. CPack only picks components when it packages by
# component; all the chosen ones (the default one) go into the one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified)
include(CPack)
