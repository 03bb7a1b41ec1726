# The Debian package: `cmake --build <tree> --target package` makes tidewell_<version>_<arch>.deb
# in the build folder from the install rules. The dependencies are what dpkg-shlibdeps finds the
# program linked against.
if(TIDEWELL_TEST_HOOKS OR TIDEWELL_SANITIZE)
  # Neither the control socket of the tests nor a sanitizer belongs in a package anyone installs.
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tidewell)
set(CPACK_PACKAGE_VENDOR Orvanel)
set(CPACK_PACKAGE_CONTACT "Orvanel <support@tidewell.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "converts the images that arrive in watched folders")
set(CPACK_PACKAGE_DESCRIPTION
    "Tidewell watches folders and processes the images that arrive in them.
Each task has a watch folder, an output folder and a Lua script that
decides what happens to each new file: convert it to WebP or AVIF, scale
it, save it. A background engine waits until a file stops growing, runs
the script in a sandbox, keeps the original, sets failures aside and
records the history of every file. A window and a tray icon manage it all.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tidewell.app)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
