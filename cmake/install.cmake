# What `cmake --install` puts where (under any --prefix; DESTDIR is
# honoured): the programs; the sdk's public headers (not its internal/
# folders) under include/orvel; its libraries with the CMake package
# orvel-sdk (orvel::sdk, orvel::views and one target per package) and the
# pkg-config files orvel-sdk and orvel-views.
include(CMakePackageConfigHelpers)

# The sdk's libraries, each package's own before what it builds on (the
# order a static link needs).
set(ORVEL_SDK_LIBRARIES
  orvel_catalogue orvel_objectlink orvel_delivery orvel_health orvel_stdio orvel_wire orvel_busretry orvel_calladdress
  orvel_kvlimit orvel_json orvel_gofmt orvel_digest orvel_base)

# orvel::sdk: every package of the sdk at once.
add_library(orvel_sdk INTERFACE)
target_link_libraries(orvel_sdk INTERFACE ${ORVEL_SDK_LIBRARIES})
add_library(orvel::sdk ALIAS orvel_sdk)
# The headers are C++23 (std::expected): so is whatever includes them.
set_property(TARGET orvel_base APPEND PROPERTY INTERFACE_COMPILE_FEATURES cxx_std_23)
add_library(orvel::views ALIAS orvel_views)
foreach(lib IN LISTS ORVEL_SDK_LIBRARIES ITEMS orvel_views orvel_sdk)
  string(REGEX REPLACE "^orvel_" "" name ${lib})
  set_target_properties(${lib} PROPERTIES EXPORT_NAME ${name})
endforeach()
# Shared objects are named for the version whose interface they keep: its
# major and minor numbers (the CMake package's compatibility too).
foreach(lib IN LISTS ORVEL_SDK_LIBRARIES ITEMS orvel_views)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endforeach()

install(TARGETS orvel-node orvel-call RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS orvel-conditions RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT conditions)
install(TARGETS bucketlink RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bucketlink)
install(TARGETS catalogue-dump RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT sdk)

install(TARGETS ${ORVEL_SDK_LIBRARIES} orvel_views orvel_sdk EXPORT orvel-sdk-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT sdk
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT sdk
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk ${PROJECT_SOURCE_DIR}/views
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvel COMPONENT sdk
  FILES_MATCHING PATTERN "*.h"
  PATTERN "internal" EXCLUDE        # the session's workings
  PATTERN "cli" EXCLUDE             # this tree's programs' command lines (CLI11), no package of the sdk
  PATTERN "test_*.h" EXCLUDE        # this tree's own test fixtures
  PATTERN "*_test_support.h" EXCLUDE
  PATTERN "testdata" EXCLUDE
  PATTERN "node_modules" EXCLUDE)

set(ORVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvel-sdk)
install(EXPORT orvel-sdk-targets NAMESPACE orvel:: DESTINATION ${ORVEL_CMAKE_DIR} COMPONENT sdk)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orvel-sdk-config.cmake.in
  ${CMAKE_BINARY_DIR}/orvel-sdk-config.cmake INSTALL_DESTINATION ${ORVEL_CMAKE_DIR})
set(orvel_package_version "${PROJECT_VERSION}")
write_basic_package_version_file(${CMAKE_BINARY_DIR}/orvel-sdk-config-version.cmake
  VERSION ${orvel_package_version} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/orvel-sdk-config.cmake ${CMAKE_BINARY_DIR}/orvel-sdk-config-version.cmake
  DESTINATION ${ORVEL_CMAKE_DIR} COMPONENT sdk)

# The pkg-config files are written at install time, so that they name the
# prefix installed into (--prefix), not the one configured.
set(orvel_sdk_libs "")
foreach(lib IN LISTS ORVEL_SDK_LIBRARIES)
  string(APPEND orvel_sdk_libs " -l${lib}")
endforeach()
foreach(pc IN ITEMS orvel-sdk orvel-views)
  install(CODE "
    set(ORVEL_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(ORVEL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ORVEL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}/orvel\")
    set(ORVEL_PC_VERSION \"${orvel_package_version}\")
    set(ORVEL_PC_SDK_LIBS \"${orvel_sdk_libs}\")
    # One folder per destination: installs into several prefixes may run at once.
    string(MD5 orvel_pc_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    set(orvel_pc_file \"${CMAKE_BINARY_DIR}/pkgconfig/\${orvel_pc_dir}/${pc}.pc\")
    configure_file(\"${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in\" \"\${orvel_pc_file}\" @ONLY)
    file(INSTALL \"\${orvel_pc_file}\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT sdk)
endforeach()

# The proof that the installed sdk serves someone outside the tree: the
# example module built against an install into a temporary prefix and run
# under the installed orvel-node. In the plain build only: a sanitizer's
# instrumented archives link only into a program built with that sanitizer,
# which a module author's build is not.
if(NOT ORVEL_SANITIZE AND NOT ORVEL_FUZZ)
  add_test(NAME installed_sdk_test COMMAND bash ${PROJECT_SOURCE_DIR}/examples/run-installed ${CMAKE_BINARY_DIR})
  set_tests_properties(installed_sdk_test PROPERTIES LABELS install TIMEOUT 300 RESOURCE_LOCK orvel_install)
endif()

# The man pages of the programs, and the Debian packages of these
# components (make package).
include(${CMAKE_CURRENT_LIST_DIR}/man_pages.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)

# The packages built, listed, linted, unpacked, their units verified and
# orvel-node@demo run from its unit's command line. In the plain build only,
# as the test above; lintian alone takes some seconds.
if(NOT ORVEL_SANITIZE AND NOT ORVEL_FUZZ)
  add_test(NAME debian_packages_test COMMAND bash ${PROJECT_SOURCE_DIR}/packaging/run-package ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_packages_test PROPERTIES LABELS install TIMEOUT 300 RESOURCE_LOCK orvel_install)
endif()
