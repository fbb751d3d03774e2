# Linux: what `cmake --install` lays out and how `cpack -G DEB` (`make package`) wraps it into two
# Debian packages: `brenlow`, the desktop program with its menu entry, icons and AppStream record, and
# `brenlow-cli`, the command line alone with its manual pages and shell completions, for machines with
# no display at all. Runtime dependencies come from the binaries through dpkg-shlibdeps; only what a
# program starts or loads by name at run time (a plug-in, a helper process, a tool) is named here.

include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Manual pages and completions, written from brenlow-cli's own --help after each link, so that an
# option added to a command's parser reaches them without anyone copying it.
set(brenlow_cli_docs ${CMAKE_BINARY_DIR}/cli-docs)
add_custom_command(
    OUTPUT ${brenlow_cli_docs}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${brenlow_cli_docs}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/cli-docs $<TARGET_FILE:brenlow-cli>
            ${brenlow_cli_docs} ${PROJECT_VERSION}
    COMMAND ${CMAKE_COMMAND} -E touch ${brenlow_cli_docs}/stamp
    DEPENDS brenlow-cli ${PROJECT_SOURCE_DIR}/tools/cli-docs
    COMMENT "Writing brenlow-cli's manual pages and shell completions from its --help"
    VERBATIM)
add_custom_target(cli_docs ALL DEPENDS ${brenlow_cli_docs}/stamp)

install(TARGETS brenlow-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(DIRECTORY ${brenlow_cli_docs}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES ${brenlow_cli_docs}/completions/brenlow-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT cli)
install(FILES ${brenlow_cli_docs}/completions/_brenlow-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT cli)
install(FILES ${brenlow_cli_docs}/completions/brenlow-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d COMPONENT cli)

set(brenlow_components cli)
if(TARGET brenlow)
    list(APPEND brenlow_components brenlow)
    install(TARGETS brenlow RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT brenlow)
    install(FILES ${PROJECT_SOURCE_DIR}/data/com.tavrik.brenlow.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT brenlow)
    install(FILES ${PROJECT_SOURCE_DIR}/data/com.tavrik.brenlow.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT brenlow)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/images/icon.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME com.tavrik.brenlow.svg COMPONENT brenlow)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
            COMPONENT brenlow)
    install(FILES ${PROJECT_SOURCE_DIR}/assets/images/icon.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/512x512/apps
            RENAME com.tavrik.brenlow.png COMPONENT brenlow)
    set(brenlow_man ${CMAKE_BINARY_DIR}/brenlow.1.gz)
    add_custom_command(
        OUTPUT ${brenlow_man}
        COMMAND sh -c "gzip -9n < '${PROJECT_SOURCE_DIR}/data/brenlow.1' > '${brenlow_man}'"
        DEPENDS ${PROJECT_SOURCE_DIR}/data/brenlow.1
        VERBATIM)
    add_custom_target(brenlow_man ALL DEPENDS ${brenlow_man})
    install(FILES ${brenlow_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT brenlow)
endif()

# Each package carries its copyright and changelog, as Debian asks.
set(brenlow_changelog ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
    OUTPUT ${brenlow_changelog}
    COMMAND sh -c "gzip -9n < '${PROJECT_SOURCE_DIR}/packaging/debian/changelog' > '${brenlow_changelog}'"
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
    VERBATIM)
add_custom_target(brenlow_changelog ALL DEPENDS ${brenlow_changelog})
foreach(component IN LISTS brenlow_components)
    if(component STREQUAL "cli")
        set(package brenlow-cli)
    else()
        set(package brenlow)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${brenlow_changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenlow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tavrik")
set(CPACK_PACKAGE_CONTACT "Brenlow support <support@brenlow.app>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://brenlow.app")
# Each package's description below starts with its own synopsis line; CPack puts the project's summary
# before it unless the summary is CPack's own default, which it then leaves out.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_COMPONENTS_ALL ${brenlow_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME brenlow-cli)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION devel)
string(CONCAT CPACK_DEBIAN_CLI_DESCRIPTION
    "Upload iOS builds to App Store Connect from the command line\n"
    "brenlow-cli uploads an iOS build (.ipa) to App Store Connect without a\n"
    "Mac, signed in with an Apple ID and an app-specific password or with an\n"
    "App Store Connect API key. It also reads an IPA's bundle identifier,\n"
    "versions and Info.plist, and checks an IPA offline for what App Store\n"
    "Connect would refuse.\n"
    "\n"
    "This package holds the command line alone, for build machines and CI\n"
    "images: it needs no display, widget toolkit or web engine.")

set(CPACK_DEBIAN_BRENLOW_PACKAGE_NAME brenlow)
set(CPACK_DEBIAN_BRENLOW_PACKAGE_SECTION devel)
# Loaded or started by name, so dpkg-shlibdeps cannot see them: the window-system plug-ins, Qt's own
# Chinese texts, and xdg-open, which hands addresses, mails and downloaded packages to the user's
# programs. (The web engine's helper process comes through dpkg-shlibdeps.)
set(CPACK_DEBIAN_BRENLOW_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, xdg-utils")
string(CONCAT CPACK_DEBIAN_BRENLOW_DESCRIPTION
    "Upload iOS builds to App Store Connect without a Mac\n"
    "Brenlow uploads an iOS build (.ipa) to App Store Connect from a Linux\n"
    "desktop, signed in with an Apple ID and an app-specific password or with\n"
    "an App Store Connect API key. It checks the IPA first, shows every step\n"
    "in a log and the transfer with its speed and remaining time, and speaks\n"
    "Simplified Chinese and English.\n"
    "\n"
    "The command line is in the package brenlow-cli.")

include(CPack)
