# Windows only: `cmake --install` fills one folder with the programs, the DLLs they load (from the
# vcpkg tree) and, through windeployqt, Qt's plugins and the WebEngine process; the target
# `windows_installer` then wraps that folder with Inno Setup (packaging/windows/brenlow.iss).

set(brenlow_programs)
foreach(program brenlow brenlow-cli)
    if(TARGET ${program})
        list(APPEND brenlow_programs ${program})
    endif()
endforeach()

set(brenlow_dll_dirs "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
if(DEFINED VCPKG_INSTALLED_DIR AND DEFINED VCPKG_TARGET_TRIPLET)
    list(APPEND brenlow_dll_dirs "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
endif()

install(TARGETS ${brenlow_programs} RUNTIME_DEPENDENCY_SET brenlow_dlls RUNTIME DESTINATION .)
install(RUNTIME_DEPENDENCY_SET brenlow_dlls
    DESTINATION .
    DIRECTORIES ${brenlow_dll_dirs}
    PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
    POST_EXCLUDE_REGEXES "[/\\\\][Ss]ystem32[/\\\\]" "[/\\\\][Ww]indows[/\\\\]")

# The Visual C++ runtime goes next to the programs: a per-user installation cannot run vc_redist.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION .)
set(CMAKE_INSTALL_UCRT_LIBRARIES OFF)
include(InstallRequiredSystemLibraries)

find_program(BRENLOW_WINDEPLOYQT windeployqt
    HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" "${QT6_INSTALL_PREFIX}/tools/Qt6/bin"
    REQUIRED)
foreach(program IN LISTS brenlow_programs)
    install(CODE "
        execute_process(COMMAND \"${BRENLOW_WINDEPLOYQT}\" --no-compiler-runtime
                                \"\${CMAKE_INSTALL_PREFIX}/${program}.exe\"
                        COMMAND_ERROR_IS_FATAL ANY)")
endforeach()

set(programs_x86 "ProgramFiles(x86)")
find_program(BRENLOW_ISCC ISCC
    HINTS "$ENV{${programs_x86}}/Inno Setup 6" "$ENV{ProgramFiles}/Inno Setup 6"
          "$ENV{LOCALAPPDATA}/Programs/Inno Setup 6")
set(installer_stage ${CMAKE_BINARY_DIR}/installer-stage)
if(BRENLOW_ISCC)
    add_custom_target(windows_installer
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${installer_stage}
        COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --config $<CONFIG> --prefix ${installer_stage}
        COMMAND ${BRENLOW_ISCC} /Q /DAppVersion=${PROJECT_VERSION} /DSourceDir=${installer_stage}
                /O${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}/packaging/windows/brenlow.iss
        DEPENDS ${brenlow_programs}
        COMMENT "Writing ${CMAKE_BINARY_DIR}/brenlow-setup-${PROJECT_VERSION}.exe"
        VERBATIM)
else()
    add_custom_target(windows_installer
        COMMAND ${CMAKE_COMMAND} -E echo "Inno Setup 6 (ISCC.exe) not found: install it, then configure again"
        COMMAND ${CMAKE_COMMAND} -E false
        VERBATIM)
endif()
