# What a release holds, as install rules (scripts/release.sh runs
# `cmake --install --strip` into the release folder and CPack for the .deb).
#   Windows: a portable folder: the two programs, the Qt DLLs and the
#            platform plugin, the MinGW runtime DLLs, qt.conf and a README
#            (the licences are added by scripts/release.sh). No style
#            plugin: the program draws with its own style (Fusion, built
#            into Qt Widgets), so a style plugin would be loaded for nothing.
#   Linux:   /usr/bin/vellum and vellum-cli, a desktop entry and the icon, as
#            the Debian package qiv-signer-<role> whose dependencies come from
#            dpkg-shlibdeps, plus the packages named below.
set(QIV_VERSION ${PROJECT_VERSION})
set(QIV_ROLE ${QIV_BUILD_ROLE})
set(QIV_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(QIV_RELEASE_PROGRAMS vellum-cli)
if(TARGET vellum)
    list(APPEND QIV_RELEASE_PROGRAMS vellum)
endif()

if(WIN32)
    configure_file(${QIV_PACKAGING_DIR}/windows/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY
                   NEWLINE_STYLE CRLF)
    install(TARGETS ${QIV_RELEASE_PROGRAMS} RUNTIME DESTINATION .)
    install(FILES ${QIV_MINGW_RUNTIME_DLLS} ${QIV_QT_DLLS} DESTINATION .)
    install(FILES ${QIV_QT_PLATFORM_PLUGIN} DESTINATION platforms)
    install(FILES ${QIV_PACKAGING_DIR}/windows/qt.conf ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
    return()
endif()

include(GNUInstallDirs)
configure_file(${QIV_PACKAGING_DIR}/linux/qiv-signer.desktop.in ${CMAKE_BINARY_DIR}/packaging/qiv-signer.desktop
               @ONLY)
install(TARGETS ${QIV_RELEASE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/packaging/qiv-signer.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/src/host/icons/vellum-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME qiv-signer.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/src/host/icons/vellum.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME qiv-signer.svg)

# What Debian asks of a package: the copyright file (machine-readable, with
# the MIT licence), a changelog and the manual pages, both compressed with
# gzip -9n (no name or time in them), and the AppStream metainfo that lets
# software centres list the program. Dates come from SOURCE_DATE_EPOCH when
# it is set (string(TIMESTAMP) reads it), so that a release is the same bytes.
set(QIV_PACKAGE qiv-signer-${QIV_BUILD_ROLE})
string(TIMESTAMP QIV_MAN_DATE "%Y-%m-%d" UTC)
# The licence, as a copyright file's paragraph: each line indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^[^\n]*\n\n" "" licence "${licence}")   # the title
string(REGEX REPLACE "\n$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(QIV_LICENSE_TEXT " ${licence}")
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/${QIV_PACKAGE})
configure_file(${QIV_PACKAGING_DIR}/linux/copyright.in ${generated}/copyright @ONLY)
configure_file(${QIV_PACKAGING_DIR}/linux/changelog.in ${generated}/changelog @ONLY)
configure_file(${QIV_PACKAGING_DIR}/linux/qiv-signer.metainfo.xml.in
               ${generated}/example.qiv.Signer.${QIV_ROLE_TITLE}.metainfo.xml @ONLY)
set(gzipped)
foreach(page vellum vellum-cli)
    configure_file(${QIV_PACKAGING_DIR}/linux/${page}.1.in ${generated}/${page}.1 @ONLY)
    list(APPEND gzipped ${generated}/${page}.1)
endforeach()
list(APPEND gzipped ${generated}/changelog)
set(gzip_outputs)
foreach(file IN LISTS gzipped)
    add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nkf ${file} DEPENDS ${file} VERBATIM)
    list(APPEND gzip_outputs ${file}.gz)
endforeach()
add_custom_target(qiv_package_docs ALL DEPENDS ${gzip_outputs})
install(FILES ${generated}/copyright ${generated}/changelog.gz DESTINATION ${docdir})
install(FILES ${generated}/vellum.1.gz ${generated}/vellum-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${generated}/example.qiv.Signer.${QIV_ROLE_TITLE}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

if(QIV_BUILD_ROLE STREQUAL "buyer")
    set(QIV_OTHER_ROLE seller)
else()
    set(QIV_OTHER_ROLE buyer)
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QIV_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "QIV Market")
set(CPACK_PACKAGE_CONTACT "QIV Market <signer@qiv.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline signer for QIV marketplace escrows (${QIV_BUILD_ROLE})")
# Lines of at most 80 characters: CPack indents each line of the long description.
set(CPACK_PACKAGE_DESCRIPTION
    "Keeps the ${QIV_BUILD_ROLE}'s identity key on this computer, never uses the\nnetwork, and re-derives and checks every document the market website\nprepared before it signs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The xcb platform plugin, and libsecret, which the key store loads when it
# is first used (src/identity/data_protection_linux.cpp), come in
# packages no library link names; the Secret Service the key store talks to
# is recommended.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libsecret-1-0 (>= 0.7)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
# Both roles install the same program names.
set(CPACK_DEBIAN_PACKAGE_CONFLICTS qiv-signer-${QIV_OTHER_ROLE})
include(CPack)
