# The programs' man pages, made at build time by help2man from each
# program's --help and --version and its packaging/man/<program>.h2m (name,
# description, files, see also), compressed as Debian ships them, and
# installed with the program's component. Not in a sanitizer's or the fuzz
# build, which are never installed.
if(ORVEL_SANITIZE OR ORVEL_FUZZ)
  return()
endif()
find_program(ORVEL_HELP2MAN help2man REQUIRED)  # scripts/install-deps

set(orvel_man_pages "")
# orvel_man_page(program component)
function(orvel_man_page program component)
  set(include ${PROJECT_SOURCE_DIR}/packaging/man/${program}.h2m)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${ORVEL_HELP2MAN} --no-info --section 1 --include ${include} --output ${page} $<TARGET_FILE:${program}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${include}
    COMMENT "Making the man page of ${program}" VERBATIM)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  set(orvel_man_pages ${orvel_man_pages} ${page}.gz PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
orvel_man_page(orvel-node runtime)
orvel_man_page(orvel-call runtime)
orvel_man_page(orvel-conditions conditions)
orvel_man_page(bucketlink bucketlink)
orvel_man_page(catalogue-dump sdk)
add_custom_target(man_pages ALL DEPENDS ${orvel_man_pages})
