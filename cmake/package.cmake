# The Debian packages (make package: CPack's DEB generator, one package per
# component): orvel-node (the stand-in runtime, orvel-call, the
# orvel-node@ units, the system user "orvel"), orvel-conditions,
# orvel-bucketlink (each with its sample settings for an orvel-node@
# instance under /etc/orvel, conffiles) and orvel-sdk-dev (headers, archives,
# the CMake and pkg-config packages, catalogue-dump). The programs'
# dependencies are computed from what they link (dpkg-shlibdeps).
set(ORVEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(ORVEL_PACKAGE_MAINTAINER "orvel maintainers <maintainers@orvel.invalid>" CACHE STRING
  "the Maintainer of the Debian packages")

# component -> package name, section, summary, description.
set(orvel_runtime_package orvel-node)
set(orvel_runtime_section net)
set(orvel_runtime_summary "stand-in node runtime for orvel modules")
set(orvel_runtime_description "Runs one orvel module program with its standard input and output connected \
to itself, speaking JSON-RPC 2.0 in the shape of the Model Context Protocol with the orvel/ methods: kept \
states and watches (in memory, or on NATS JetStream buckets), the bus (on core NATS), asks and seat \
publications, and the operator's console over HTTP. The package holds orvel-node, orvel-call (one ask of a \
tool over NATS) and the systemd units orvel-node@.service and orvel-node@.socket, one instance per module, \
its settings in /etc/orvel/<instance>.env.")
set(orvel_conditions_package orvel-conditions)
set(orvel_conditions_section net)
set(orvel_conditions_summary "conditions keeper of an orvel")
set(orvel_conditions_description "Keeps one condition per problem from the findings that observer modules \
write: raised, changed, cleared and reopened, with history, silences, holds while a module is delivered, \
healers' attempts and first views of states another module owns. Runs under a node runtime; \
orvel-node@demo and orvel-node@orvel-conditions run it under the stand-in one.")
set(orvel_bucketlink_package orvel-bucketlink)
set(orvel_bucketlink_section net)
set(orvel_bucketlink_summary "object-link issuer of an orvel")
set(orvel_bucketlink_description "Signs short-lived S3 presigned URLs for one object after checking that \
the proven caller may have it, as bucketlink, a module run under a node runtime \
(orvel-node@bucketlink).")
set(orvel_sdk_package orvel-sdk-dev)
set(orvel_sdk_section libdevel)
set(orvel_sdk_summary "library for writing orvel modules")
set(orvel_sdk_description "The session of a module over standard input and output, kept states, watches, \
the bus, asks, seat publications, call addresses, the shared records (findings, conditions, wants, haves, \
placements, seat holders), link signing, the catalogue and first views: headers, static libraries, the \
CMake package orvel-sdk (find_package(orvel-sdk): orvel::sdk, orvel::views) and the pkg-config files \
orvel-sdk and orvel-views; catalogue-dump prints the catalogue.")
set(orvel_components runtime conditions bucketlink sdk)
if(ORVEL_SDK_SHARED)
  set(orvel_libs_package liborvel-sdk)
  set(orvel_libs_section libs)
  set(orvel_libs_summary "library for writing orvel modules (shared objects)")
  set(orvel_libs_description "The shared objects of orvel-sdk-dev.")
  list(APPEND orvel_components libs)
endif()

# Settings and units land under /etc and /lib/systemd when installed into
# /usr (a package), under the prefix otherwise; so the choice is made at
# install time, from the prefix installed into.
set(orvel_system_dirs [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(orvel_etc /etc/orvel)
    set(orvel_units /lib/systemd/system)
  else()
    set(orvel_etc "${CMAKE_INSTALL_PREFIX}/etc/orvel")
    set(orvel_units "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
  endif()
]])
# orvel_install_system(component etc|units files...)
function(orvel_install_system component where)
  set(files "")
  foreach(f IN LISTS ARGN)
    string(APPEND files " \"${f}\"")
  endforeach()
  install(CODE "${orvel_system_dirs}
    file(INSTALL ${files} DESTINATION \"\${orvel_${where}}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)"
    COMPONENT ${component})
endfunction()

orvel_install_system(runtime units ${ORVEL_PACKAGING_DIR}/systemd/orvel-node@.service
  ${ORVEL_PACKAGING_DIR}/systemd/orvel-node@.socket)
orvel_install_system(conditions etc ${ORVEL_PACKAGING_DIR}/etc/demo.env ${ORVEL_PACKAGING_DIR}/etc/orvel-conditions.env)
orvel_install_system(bucketlink etc ${ORVEL_PACKAGING_DIR}/etc/bucketlink.env)
set(orvel_conditions_conffiles /etc/orvel/demo.env /etc/orvel/orvel-conditions.env)
set(orvel_bucketlink_conffiles /etc/orvel/bucketlink.env)

# Each package's copyright and changelog (a native package's, compressed as
# Debian wants it), and its lintian overrides where it has some.
string(TIMESTAMP orvel_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(c IN LISTS orvel_components)
  set(pkg ${orvel_${c}_package})
  set(dir ${CMAKE_BINARY_DIR}/packaging/${c})
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/changelog "${pkg} (${orvel_package_version}) unstable; urgency=medium

  * Built from the orvel repository.

 -- ${ORVEL_PACKAGE_MAINTAINER}  ${orvel_changelog_date}
")
  execute_process(COMMAND gzip -9nf ${dir}/changelog)
  install(FILES ${ORVEL_PACKAGING_DIR}/debian/copyright ${dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${pkg} COMPONENT ${c})
  if(EXISTS ${ORVEL_PACKAGING_DIR}/debian/${pkg}.lintian-overrides)
    install(FILES ${ORVEL_PACKAGING_DIR}/debian/${pkg}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${pkg} COMPONENT ${c})
  endif()
  string(TOUPPER ${c} C)
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${pkg})
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION ${orvel_${c}_section})
  # The long description in lines of at most 79 columns, as Debian wants.
  string(REGEX REPLACE " +" ";" words "${orvel_${c}_description}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" len)
    if(line AND len GREATER 78)
      string(APPEND wrapped "\n${line}")
      set(line "${word}")
    elseif(line)
      set(line "${line} ${word}")
    else()
      set(line "${word}")
    endif()
  endforeach()
  set(CPACK_COMPONENT_${C}_DESCRIPTION "${orvel_${c}_summary}${wrapped}\n${line}")
  set(extra "")
  if(orvel_${c}_conffiles)
    list(JOIN orvel_${c}_conffiles "\n" lines)
    file(WRITE ${dir}/conffiles "${lines}\n")
    list(APPEND extra ${dir}/conffiles)
  endif()
  if(c STREQUAL runtime)
    list(APPEND extra ${ORVEL_PACKAGING_DIR}/debian/postinst ${ORVEL_PACKAGING_DIR}/debian/postrm)
  endif()
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA "${extra}")
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvel)
set(CPACK_PACKAGE_VERSION ${orvel_package_version})
set(CPACK_PACKAGE_CONTACT "${ORVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)  # the prefix the DESTDIR install below runs with
# The install runs with DESTDIR, so /etc and /lib land in the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${orvel_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "nats-server")
set(CPACK_DEBIAN_CONDITIONS_PACKAGE_RECOMMENDS "orvel-node (= ${orvel_package_version})")
set(CPACK_DEBIAN_BUCKETLINK_PACKAGE_RECOMMENDS "orvel-node (= ${orvel_package_version})")
# What a module's build needs beside the headers and archives: the Debian
# packages its find_dependency and pkg-config lines find.
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS
  "libfmt-dev, nlohmann-json3-dev, libsimdjson-dev, libre2-dev, nettle-dev, libicu-dev, pkg-config")
if(ORVEL_SDK_SHARED)
  string(APPEND CPACK_DEBIAN_SDK_PACKAGE_DEPENDS ", liborvel-sdk (= ${orvel_package_version})")
endif()
include(CPack)
