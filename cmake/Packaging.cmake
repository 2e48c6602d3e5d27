# Debian packages (cpack -G DEB in the build tree): panehost with the engine's links and regtool,
# panehost-dev with the host SDK, ftppush with its translations. They install under /opt/brimlow in
# the staged layout; the Qt, Boost and curl runtime packages they need come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Brimlow Solutions")
set(CPACK_PACKAGE_CONTACT "Brimlow Solutions <packages@brimlow.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/brimlow)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL panehost sdk ftppush)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_DEBIAN_PANEHOST_PACKAGE_NAME panehost)
set(CPACK_COMPONENT_PANEHOST_DESCRIPTION "Component server showing web pages inside a host application's windows")
# The engine's helper process and resources are links into these packages.
set(CPACK_DEBIAN_PANEHOST_PACKAGE_DEPENDS "libqt6webenginecore6-bin, libqt6webengine6-data, xdg-utils")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME panehost-dev)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_SDK_DESCRIPTION "Header, runtime library and pkg-config file for panehost hosts")
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "panehost (= ${PROJECT_VERSION}), pkg-config")

set(CPACK_DEBIAN_FTPPUSH_PACKAGE_NAME ftppush)
set(CPACK_DEBIAN_FTPPUSH_PACKAGE_DEPENDS "xdg-utils")  # opens the mail program
set(CPACK_COMPONENT_FTPPUSH_DESCRIPTION "Uploads files to FTP or FTPS servers with a progress dialog")

include(CPack)

if(BRIMLOW_MAIN_TREE)
  add_test(NAME packages COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/packages_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packages PROPERTIES LABELS com TIMEOUT 300)
endif()
