# Windows resources of a program, generated from the project version and the
# build role, so that a version bump or the other role changes what Windows
# shows: the icon, a manifest and the version information.
#   qiv_windows_resources(TARGET FILE DESCRIPTION MANIFEST)
# The version text is the programs' own (build-info's "version": the project
# version and build number 1); the numeric version is major.minor.patch.1.
set(QIV_RC_BUILD_NUMBER 1)

function(qiv_windows_resources target file description manifest)
    set(QIV_RC_FILE ${file})
    get_filename_component(QIV_RC_NAME ${file} NAME_WE)
    set(QIV_RC_DESCRIPTION "${description}")
    set(QIV_RC_VERSION "${PROJECT_VERSION}+${QIV_RC_BUILD_NUMBER}")
    set(QIV_RC_NUMERIC
        "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${QIV_RC_BUILD_NUMBER}")
    # Named relative to the generated file's folder: no machine path in the resource script.
    set(dir ${CMAKE_BINARY_DIR}/generated/resources/${QIV_RC_NAME})
    file(MAKE_DIRECTORY ${dir})
    configure_file(${PROJECT_SOURCE_DIR}/src/host/icons/vellum.ico ${dir}/program.ico COPYONLY)
    configure_file(${manifest} ${dir}/program.manifest COPYONLY)
    set(QIV_RC_ICON program.ico)
    set(QIV_RC_MANIFEST program.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${dir}/${QIV_RC_NAME}.rc @ONLY)
    target_sources(${target} PRIVATE ${dir}/${QIV_RC_NAME}.rc)
    set_source_files_properties(${dir}/${QIV_RC_NAME}.rc PROPERTIES
        OBJECT_DEPENDS "${dir}/program.ico;${dir}/program.manifest")
    set(QIV_RC_${QIV_RC_NAME} ${dir}/${QIV_RC_NAME}.rc PARENT_SCOPE)
endfunction()

qiv_windows_resources(vellum-cli vellum-cli.exe "QIV Signer command-line companion (${QIV_BUILD_ROLE})"
                      ${PROJECT_SOURCE_DIR}/packaging/windows/vellum-cli.manifest)
if(TARGET vellum)
    qiv_windows_resources(vellum vellum.exe "QIV Signer (${QIV_BUILD_ROLE})"
                          ${PROJECT_SOURCE_DIR}/src/host/vellum.manifest)
endif()
