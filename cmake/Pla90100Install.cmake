# Where an installed PLA90100 puts its files (FHS, GNUInstallDirs), and the Debian packages CPack
# makes of them: pla90100-server (the application server and its service), pla90100-client (the
# host application, the batch front end, the screen package and the framework's libraries) and
# pla90100-common (report definitions, SQL scripts, documentation), and pla90100-web (the browser
# service, its units and settings; the page's files are compiled into the program).
#
# Included at the end of the top-level CMakeLists.txt, after every target exists: the shared
# libraries are found by walking src/, so a library added, split or renamed there is installed
# without a list to keep up.

# CMAKE_INSTALL_* and PLA90100_INSTALL_PRIVATE_LIBDIR come from the top-level CMakeLists.txt.
set(PLA90100_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/pla90100)
# Absolute on purpose: configuration and units belong to the system, whatever the prefix.
set(PLA90100_INSTALL_SYSCONFDIR /etc/pla90100)
set(PLA90100_INSTALL_UNITDIR /lib/systemd/system)


function(pla90100_collect_shared_libraries dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(found)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
            list(APPEND found ${target})
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        pla90100_collect_shared_libraries(${subdir} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

set(pla90100_private_libraries)
get_property(pla90100_top_dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(dir IN LISTS pla90100_top_dirs)
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/src/")
        pla90100_collect_shared_libraries(${dir} found)
        list(APPEND pla90100_private_libraries ${found})
    endif()
endforeach()
foreach(library IN LISTS pla90100_private_libraries)
    # Each finds the others beside itself.
    set_target_properties(${library} PROPERTIES INSTALL_RPATH "\$ORIGIN")
    install(TARGETS ${library}
            LIBRARY DESTINATION ${PLA90100_INSTALL_PRIVATE_LIBDIR} COMPONENT client NAMELINK_SKIP)
endforeach()

# The programs' run path reaches the private libraries from bin/ of the installed tree.
set_target_properties(pla90100-host pla90100-report pla90100-web PROPERTIES
    INSTALL_RPATH "\$ORIGIN/${PLA90100_BIN_TO_PRIVATE_LIBDIR}")
install(TARGETS pla90100-host pla90100-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT client)
install(TARGETS pla90100-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
install(TARGETS pla90100-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT web)

# Data the programs find at <bin>/../share/pla90100 (the report definitions, the SQL scripts).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/reports ${PROJECT_SOURCE_DIR}/db
        DESTINATION ${PLA90100_INSTALL_DATADIR} COMPONENT common)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/architecture.md
              ${PROJECT_SOURCE_DIR}/docs/configuration.md ${PROJECT_SOURCE_DIR}/docs/deployment.md
              ${PROJECT_SOURCE_DIR}/docs/protocol.md ${PROJECT_SOURCE_DIR}/docs/reports.md
              ${PROJECT_SOURCE_DIR}/docs/demo-data.md ${PROJECT_SOURCE_DIR}/docs/web.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pla90100-common COMPONENT common)

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
# Each service's units and settings; the service user and its folders are the same for both, so
# each package makes them (either may be installed alone) from the same two files.
foreach(service server web)
    install(FILES ${pkg}/systemd/pla90100-${service}.service
                  ${pkg}/systemd/pla90100-${service}@.service
            DESTINATION ${PLA90100_INSTALL_UNITDIR} COMPONENT ${service})
    install(FILES ${pkg}/systemd/pla90100.sysusers DESTINATION lib/sysusers.d
            RENAME pla90100-${service}.conf COMPONENT ${service})
    install(FILES ${pkg}/systemd/pla90100.tmpfiles DESTINATION lib/tmpfiles.d
            RENAME pla90100-${service}.conf COMPONENT ${service})
    install(FILES ${pkg}/config/${service}.conf DESTINATION ${PLA90100_INSTALL_SYSCONFDIR}
            COMPONENT ${service})
    # The maintainer scripts: the same for both but the service's name; postrm names none.
    foreach(script postinst prerm)
        configure_file(${pkg}/debian/${script}.in
                       ${PROJECT_BINARY_DIR}/packaging/${service}/${script} @ONLY)
    endforeach()
    string(TOUPPER ${service} package)
    set(CPACK_DEBIAN_${package}_PACKAGE_CONTROL_EXTRA
        ${pkg}/debian/${service}/conffiles ${PROJECT_BINARY_DIR}/packaging/${service}/postinst
        ${PROJECT_BINARY_DIR}/packaging/${service}/prerm ${pkg}/debian/postrm)
    set(CPACK_DEBIAN_${package}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()
# Manual pages and changelog compressed as Debian's policy asks (gzip -n: the same bytes each build).
set(gz ${PROJECT_BINARY_DIR}/packaging)
set(pla90100_compressed)
foreach(page pla90100-server.1 pla90100-host.1 pla90100-report.1 pla90100-web.1)
    add_custom_command(OUTPUT ${gz}/${page}.gz
        COMMAND gzip -9 -n -c ${pkg}/man/${page} > ${gz}/${page}.gz
        DEPENDS ${pkg}/man/${page} VERBATIM)
    list(APPEND pla90100_compressed ${gz}/${page}.gz)
endforeach()
configure_file(${pkg}/debian/changelog.in ${gz}/changelog @ONLY)
add_custom_command(OUTPUT ${gz}/changelog.gz
    COMMAND gzip -9 -n -c ${gz}/changelog > ${gz}/changelog.gz
    DEPENDS ${gz}/changelog VERBATIM)
list(APPEND pla90100_compressed ${gz}/changelog.gz)
add_custom_target(pla90100_compressed ALL DEPENDS ${pla90100_compressed})

install(FILES ${gz}/pla90100-server.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT server)
install(FILES ${gz}/pla90100-web.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT web)
install(FILES ${gz}/pla90100-host.1.gz ${gz}/pla90100-report.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT client)
install(FILES ${pkg}/completions/pla90100-server
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT server)
install(FILES ${pkg}/completions/pla90100-report
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT client)
install(FILES ${pkg}/desktop/pla90100-host.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${pkg}/desktop/pla90100-host.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT client)

# Debian's copyright and changelog in each package's documentation folder.
foreach(component server client common web)
    install(FILES ${pkg}/debian/copyright ${gz}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pla90100-${component} COMPONENT ${component})
endforeach()

# --- Debian packages (cpack -G DEB in the build tree; scripts/packages.sh does it) ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pla90100)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "PLA90100")
set(PLA90100_PACKAGE_CONTACT "PLA90100 maintainers <pla90100@example.com>"
    CACHE STRING "Maintainer of the Debian packages")
set(CPACK_PACKAGE_CONTACT ${PLA90100_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server client common web)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the framework's libraries in the staging tree, not on the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME pla90100-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "pla90100-common (= ${PROJECT_VERSION}), adduser")
# Qt's SQL drivers are plugins, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "libqt6sql6-sqlite, libqt6sql6-psql, qt6-translations-l10n")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libqt6sql6-ibase, haproxy, postgresql")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "PLA90100 application server\n\
pla90100-server serves branch groups, branches, services and the selection\n\
lists of the Relatório de Pratos Equivalentes report over JSON-RPC lines,\n\
in TLS, to the food-service application's hosts. It keeps its data in\n\
SQLite, PostgreSQL or Firebird and runs under systemd (Type=notify).")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME pla90100-client)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_CLIENT_PACKAGE_DEPENDS "pla90100-common (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "libqt6sql6-sqlite, libqt6sql6-psql, qt6-translations-l10n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "pla90100-server, libqt6sql6-ibase")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION
    "PLA90100 host application, batch front end and report screen\n\
pla90100-host is the food-service application's main window, from whose menu\n\
the Relatório de Pratos Equivalentes screen opens; pla90100-report saves\n\
the same report from the command line. The package holds the screen package\n\
libPKG_PLA90100.so and the host framework's libraries.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME pla90100-common)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_COMMON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_COMMON_DESCRIPTION
    "PLA90100 report definitions, SQL scripts and documentation\n\
The report definitions, the schemas, helper functions and demo data for\n\
SQLite, PostgreSQL and Firebird, and the documentation shared by the\n\
PLA90100 application server and its clients.")

# A package of its own: a desk needs none of it, and an application-server machine may run no
# browser service. It makes the reports itself through the framework's libraries (the report
# engine and the reading of a report's rows), which the client package holds.
set(CPACK_DEBIAN_WEB_PACKAGE_NAME pla90100-web)
set(CPACK_DEBIAN_WEB_PACKAGE_SECTION net)
set(CPACK_DEBIAN_WEB_PACKAGE_DEPENDS
    "pla90100-client (= ${PROJECT_VERSION}), pla90100-common (= ${PROJECT_VERSION}), adduser")
set(CPACK_DEBIAN_WEB_PACKAGE_RECOMMENDS "libqt6sql6-sqlite, libqt6sql6-psql, pla90100-server")
set(CPACK_DEBIAN_WEB_PACKAGE_SUGGESTS "libqt6sql6-ibase, haproxy, nginx")
set(CPACK_COMPONENT_WEB_DESCRIPTION
    "PLA90100 browser service for the report screen\n\
pla90100-web serves the Relatório de Pratos Equivalentes screen to browsers\n\
over HTTPS: the page, its lookups and checks, the preview of the report's\n\
pages and the report files, with\n\
sign-in, sessions and API tokens kept in the database, so that several\n\
processes behind HAProxy or nginx share them. It runs under systemd\n\
(Type=notify) beside the application server.")

include(CPack)
