# Installing (cmake --install build --prefix P) and the Debian packages
# (make package): three components, one package each.
#   client  quarrytide: bin/quarrytide, the assets and the default config.ini
#           in share/quarrytide, the desktop entry (the zorv:// links) and the icon
#   server  quarrytide-server: the program, its systemd unit, the commented
#           config as /etc/quarrytide/server.ini, the hosting guide
#   master  quarrytide-master: the program, its systemd unit, /etc/quarrytide/master.conf
# The client finds its assets relative to its own executable
# (QT_DATA_FROM_BIN), so an installation can be moved as a whole.
include(GNUInstallDirs)

# The packages' version is the one the program shows (src/version.h).
file(STRINGS ${CMAKE_SOURCE_DIR}/src/version.h QT_VERSION_LINES REGEX "constexpr int VERSION_[A-Z]+ = [0-9]+;")
set(QT_PACKAGE_VERSION "")
foreach(part MAJOR MINOR REVISION)
    string(REGEX MATCH "VERSION_${part} = ([0-9]+)" found "${QT_VERSION_LINES}")
    if(NOT found)
        message(FATAL_ERROR "src/version.h has no VERSION_${part}")
    endif()
    string(APPEND QT_PACKAGE_VERSION "${CMAKE_MATCH_1}.")
endforeach()
string(REGEX REPLACE "\\.$" "" QT_PACKAGE_VERSION "${QT_PACKAGE_VERSION}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/version.h)
set(QT_DATA_SUBDIR ${CMAKE_INSTALL_DATADIR}/quarrytide)
file(RELATIVE_PATH QT_DATA_FROM_BIN /p/${CMAKE_INSTALL_BINDIR} /p/${QT_DATA_SUBDIR})
set_property(SOURCE ${CMAKE_SOURCE_DIR}/src/paths.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "QT_DATA_FROM_BIN=\"${QT_DATA_FROM_BIN}\"")

# --- The client ---------------------------------------------------------------------------
install(TARGETS quarrytide RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
foreach(dir kv6 png wav fonts)
    install(DIRECTORY ${QT_RUN_DIR}/${dir} DESTINATION ${QT_DATA_SUBDIR} COMPONENT client)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/config.ini DESTINATION ${QT_DATA_SUBDIR} COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/dist/quarrytide.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${QT_RUN_DIR}/png/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME quarrytide.png COMPONENT client)

# --- The services -------------------------------------------------------------------------
# What depends on the prefix given at install time, not at configure time:
# the units name the installed programs, and the config goes to /etc when
# the prefix is /usr (a package), to PREFIX/etc otherwise.
set(QT_INSTALL_DIRS_CODE [=[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        set(QT_ETC_DIR "/etc")
    else()
        set(QT_ETC_DIR "${CMAKE_INSTALL_PREFIX}/etc")
    endif()
    set(QT_BIN_DIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@")
    set(QT_DOC_DIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATADIR@/doc")
]=])
string(CONFIGURE "${QT_INSTALL_DIRS_CODE}" QT_INSTALL_DIRS_CODE @ONLY)

# A unit from its template, with the install-time paths filled in.
function(qt_install_unit component template)
    get_filename_component(name ${template} NAME_WLE)
    set(out ${CMAKE_BINARY_DIR}/install/${name})
    install(CODE "${QT_INSTALL_DIRS_CODE}
        configure_file(\"${template}\" \"${out}\" @ONLY)
        file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE FILES \"${out}\")"
        COMPONENT ${component})
endfunction()

# A config file for /etc/quarrytide. One already there is the operator's: kept.
function(qt_install_etc component file mode)
    get_filename_component(name ${file} NAME)
    install(CODE "${QT_INSTALL_DIRS_CODE}
        if(EXISTS \"\$ENV{DESTDIR}\${QT_ETC_DIR}/quarrytide/${name}\")
            message(STATUS \"Keeping: \$ENV{DESTDIR}\${QT_ETC_DIR}/quarrytide/${name}\")
        else()
            file(INSTALL DESTINATION \"\${QT_ETC_DIR}/quarrytide\" TYPE FILE FILES \"${file}\"
                 PERMISSIONS ${mode})
        endif()"
        COMPONENT ${component})
endfunction()

set(QT_HOSTING_DOCS ${CMAKE_SOURCE_DIR}/README.md)
if(EXISTS ${CMAKE_SOURCE_DIR}/docs/hosting.md)
    list(APPEND QT_HOSTING_DOCS ${CMAKE_SOURCE_DIR}/docs/hosting.md)
endif()

install(TARGETS quarrytide-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
qt_install_unit(server ${CMAKE_SOURCE_DIR}/dist/quarrytide-server.service.in)
qt_install_etc(server ${CMAKE_SOURCE_DIR}/data/server.ini "OWNER_READ OWNER_WRITE")
install(FILES ${QT_HOSTING_DOCS} ${CMAKE_SOURCE_DIR}/data/server.ini
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarrytide-server COMPONENT server)

install(TARGETS quarrytide-master RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT master)
qt_install_unit(master ${CMAKE_SOURCE_DIR}/dist/quarrytide-master.service.in)
qt_install_etc(master ${CMAKE_SOURCE_DIR}/dist/master.conf "OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ")
install(FILES ${QT_HOSTING_DOCS}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarrytide-master COMPONENT master)

# --- Debian packages ------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarrytide)
set(CPACK_PACKAGE_VERSION ${QT_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Quarrytide")
set(CPACK_PACKAGE_CONTACT "Quarrytide developers <dev@quarrytide.invalid>")
set(CPACK_OUTPUT_FILE_PREFIX packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installs with DESTDIR and the prefix /usr, so the config lands in /etc.
# Each component's description: the first line is the package's summary.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server master)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quarrytide.invalid/")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME quarrytide)
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SUGGESTS "quarrytide-server")
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "team-based voxel shooter
Two teams fight over a destructible world of coloured blocks: dig, build,
capture the enemy's intel or hold territories. The game finds servers
through a master list and on the local network, and opens zorv:// links.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME quarrytide-server)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "team-based voxel shooter - dedicated game server
The authoritative game server of Quarrytide, with a config file, a map
rotation, admin commands in chat, a ban list, and a systemd unit
(quarrytide-server.service).")

set(CPACK_DEBIAN_MASTER_PACKAGE_NAME quarrytide-master)
set(CPACK_COMPONENT_MASTER_DESCRIPTION "team-based voxel shooter - master server list
The HTTP service that Quarrytide game servers announce themselves to and
players' games fetch the server list from, with a systemd unit
(quarrytide-master.service).")

# Maintainer scripts and conffiles for the two services.
foreach(component server master)
    set(QT_PACKAGE quarrytide-${component})
    set(QT_UNIT quarrytide-${component})
    set(dir ${CMAKE_BINARY_DIR}/debian/${component})
    foreach(script postinst prerm postrm)
        configure_file(${CMAKE_SOURCE_DIR}/dist/debian/${script}.in ${dir}/${script} @ONLY
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    string(TOUPPER ${component} C)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${dir}/postinst ${dir}/prerm ${dir}/postrm ${dir}/conffiles)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/debian/server/conffiles "/etc/quarrytide/server.ini\n")
file(WRITE ${CMAKE_BINARY_DIR}/debian/master/conffiles "/etc/quarrytide/master.conf\n")

include(CPack)
