# The Debian package (`make package`): what `cmake --install` puts into the GNU folders, below /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivodiagnose)
set(CPACK_PACKAGE_VERSION ${KIVO_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Kivo Diagnose developers")
set(CPACK_PACKAGE_CONTACT "Kivo Diagnose developers <kivodiagnose@kivo.example>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "diagnose and repair tool for the Kivo voice-chat client")
# CPack puts the summary first; this is the extended description below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kivo Diagnose checks a Kivo client where it misbehaves: the installation
file by file, its logs and crash reports, the running clients, the hosts
file, the default browser, the network path to the client's servers and
the machine. It packs the evidence into archives for support and repairs
what it found.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kivo.example/")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Libraries from dpkg-shlibdeps (the private one is found through the program's RPATH); the
# Chinese captions need a font that has them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
