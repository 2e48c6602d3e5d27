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
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)  # the demo host's runtime library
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
set(CPACK_DEBIAN_FTPPUSH_PACKAGE_DEPENDS "xdg-utils, python3")  # the mail program; ftppush_job.py
set(CPACK_DEBIAN_FTPPUSH_PACKAGE_SUGGESTS "python3-pyftpdlib")  # ftppush_job.py demo's loopback server
set(CPACK_COMPONENT_FTPPUSH_DESCRIPTION "Uploads files to FTP or FTPS servers with a progress dialog")

include(CPack)

# Installed into /opt/brimlow, as the packages are, the commands get links in /usr/bin and the SDK a
# pkg-config file naming /opt/brimlow where pkg-config looks; an install into any other prefix (a
# scratch SDK, say) writes nothing outside it.
foreach(command panehost:panehost panehost:regtool ftppush:ftppush ftppush:ftppush_job.py sdk:demohost)
  string(REPLACE ":" ";" command ${command})
  list(GET command 0 component)
  list(GET command 1 program)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"/opt/brimlow$\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/../../usr/bin\")
      file(CREATE_LINK ../../opt/brimlow/bin/${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/../../usr/bin/${program}\" SYMBOLIC)
    endif()" COMPONENT ${component})
endforeach()
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"/opt/brimlow$\")
    file(COPY \"${PROJECT_BINARY_DIR}/panehost/system/panehost.pc\"
         DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/../../usr/lib/pkgconfig\")
  endif()" COMPONENT sdk)

if(BRIMLOW_MAIN_TREE)
  add_test(NAME packages COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/packages_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packages PROPERTIES LABELS com TIMEOUT 300)
  # The README's commands from a fresh clone; its host needs a display.
  add_test(NAME readme COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/tests/readme_test.py ${PROJECT_SOURCE_DIR}/README.md clone)
  set_tests_properties(readme PROPERTIES LABELS gui TIMEOUT 300 RUN_SERIAL TRUE)
  # A misspelt label would otherwise run nothing and pass.
  add_test(NAME test_script_refuses_unknown_labels COMMAND ${PROJECT_SOURCE_DIR}/scripts/test browsers)
  set_tests_properties(test_script_refuses_unknown_labels PROPERTIES LABELS unit
    PASS_REGULAR_EXPRESSION "unknown label 'browsers'")
endif()
