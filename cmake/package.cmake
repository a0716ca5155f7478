# Installation in the GNUInstallDirs layout, and the Debian package built from it by CPack
# (`make deb`). The companion tools' files join by pattern as they appear: every man page under
# docs/, the example files under docs/examples/, the systemd user units, and cp290 with its
# bash completion once the target exists.
include(GNUInstallDirs)
find_program(HALVO_GZIP gzip REQUIRED)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(HALVO_PACKAGE_MAINTAINER "HALVO maintainers <maintainers@users.noreply.c-seed-0848b1be.example>"
    CACHE STRING "The Maintainer of the Debian package, also named in its changelog")

# The programs.
install(TARGETS halvo cp290-sim cp290 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/completion/cp290.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME cp290)

# Files compressed as Debian keeps them: gzip -n -9, so the same input gives the same bytes.
set(halvo_compressed)
function(halvo_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${HALVO_GZIP} -n -9 -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
  set(halvo_compressed ${halvo_compressed} ${output} PARENT_SCOPE)
endfunction()

# The man pages, each in the directory of its section.
file(GLOB halvo_man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.[1-8])
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
foreach(page IN LISTS halvo_man_pages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\.([1-8])$" "\\1" section ${name})
  halvo_gzip(${page} ${PROJECT_BINARY_DIR}/man/${name}.gz)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The documentation: the README, the example files, the copyright and the changelog.
install(FILES README.md ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The changelog is dated by the last commit (or SOURCE_DATE_EPOCH), so a rebuild of the same
# source packs the same bytes.
set(halvo_epoch $ENV{SOURCE_DATE_EPOCH})
if(NOT halvo_epoch)
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE halvo_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(halvo_epoch MATCHES "^[0-9]+$")
  set(halvo_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${halvo_epoch})
  string(TIMESTAMP HALVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${halvo_saved_epoch}")
else()
  string(TIMESTAMP HALVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
configure_file(cmake/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
halvo_gzip(${PROJECT_BINARY_DIR}/changelog ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(GLOB halvo_units CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/docs/*.service ${PROJECT_SOURCE_DIR}/docs/*.timer
     ${PROJECT_SOURCE_DIR}/docs/examples/*.service ${PROJECT_SOURCE_DIR}/docs/examples/*.timer)
file(GLOB halvo_examples LIST_DIRECTORIES false CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/examples/*)
list(APPEND halvo_examples ${halvo_units})
list(REMOVE_DUPLICATES halvo_examples)
install(FILES ${halvo_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The units also where systemd looks for user units, to be enabled with systemctl --user.
install(FILES ${halvo_units} DESTINATION lib/systemd/user)
# The system units (docs/system/), where systemd looks for them: enabled by the administrator
# (systemctl enable cp290), never by the package. The package makes their user (postinst).
file(GLOB halvo_system_units CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/system/*.service)
# (Debian 12 keeps them in /lib/systemd/system: the package is built with that.)
set(HALVO_SYSTEM_UNIT_DIR lib/systemd/system CACHE STRING "where the system units are installed")
install(FILES ${halvo_system_units} DESTINATION ${HALVO_SYSTEM_UNIT_DIR})

add_custom_target(halvo_compressed_docs ALL DEPENDS ${halvo_compressed})

# Everything the installation holds and nothing else (no benchmarks, no test kit): what
# `make deb` builds before it packs.
add_custom_target(halvo_installed)
add_dependencies(halvo_installed halvo cp290-sim cp290 halvo_compressed_docs)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HALVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "program and control an X-10 CP-290 home-automation interface")
set(CPACK_PACKAGE_DESCRIPTION [=[
HALVO sets the clock and base housecode of an X-10 CP-290 computer
interface on a serial line, sends direct on, off and dim commands to lamp
and appliance modules, and defines, lists, prints and clears up to 128
timer events, which it saves to .X10 event files and restores from them.
It also runs the interface's self-test.

The package holds halvo, the numbered menu program for a terminal;
cp290-sim, a simulated CP-290 on a pseudo-terminal, for trying the
programs without the hardware; and, where built, the cp290 command for
scripts, cron and text schedules, whose daemon serves the interface to
Home Assistant over MQTT.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The system service's user is made with adduser (cmake/debian/postinst).
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
# `cp290 serve --mqtt` opens libmosquitto when the bridge starts, and `cp290 serve --http`
# libmicrohttpd when the page's server starts (no program links either, so shlibdeps cannot see
# them); everything else runs without them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libmosquitto1, libmicrohttpd12")
# The default printer destination is the lp command.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS cups-client)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
