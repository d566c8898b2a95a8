# What `cmake --install` puts where, and the packages CPack makes from it
# (tools/package.sh runs both):
# - Windows: a ZIP whose folder holds quillet-convert.exe, quillet.exe and
#   quillet-check.exe with the user's guide as README.md and LICENSE.txt;
# - Linux: a .deb and a .tar.gz with the programs in bin/, the user's guide
#   as README.md, LICENSE, the Debian copyright file and changelog in
#   share/doc/quillet-convert/, a manual page for each program in
#   share/man/man1/ and the bash completion of quillet in
#   share/bash-completion/completions/.
# Only the user's programs are installed: the sample builder, the tests and
# the benchmarks belong to the build. The developers' README.md stays in the
# repository; the installed README is doc/USER-GUIDE.md.
include(GNUInstallDirs)

set(quillet_programs quillet-convert)
foreach(program quillet quillet-check)
    if(TARGET ${program})
        list(APPEND quillet_programs ${program})
    endif()
endforeach()

set(quillet_doc ${PROJECT_SOURCE_DIR}/doc)
if(WIN32)
    # Everything at the top of the unpacked folder, where a user looks first.
    install(TARGETS ${quillet_programs} RUNTIME DESTINATION .)
    install(FILES ${quillet_doc}/USER-GUIDE.md DESTINATION . RENAME README.md)
    install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
    set(quillet_docdir ${CMAKE_INSTALL_DATADIR}/doc/quillet-convert)
    install(TARGETS ${quillet_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${quillet_doc}/USER-GUIDE.md DESTINATION ${quillet_docdir} RENAME README.md)
    install(FILES LICENSE ${quillet_doc}/copyright DESTINATION ${quillet_docdir})
    install(FILES ${quillet_doc}/quillet.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillet)

    # Manual pages and the changelog are installed compressed, without the
    # time in the gzip header, so that a build gives the same bytes again.
    find_program(QUILLET_GZIP gzip REQUIRED)
    set(quillet_compressed)
    foreach(source quillet.1 quillet-convert.1 quillet-check.1 changelog)
        set(out ${PROJECT_BINARY_DIR}/doc/${source}.gz)
        add_custom_command(OUTPUT ${out}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
            COMMAND ${QUILLET_GZIP} -9 -n -c ${quillet_doc}/${source} > ${out}
            DEPENDS ${quillet_doc}/${source}
            COMMENT "Compressing ${source}"
            VERBATIM)
        list(APPEND quillet_compressed ${out})
    endforeach()
    add_custom_target(quillet_docs ALL DEPENDS ${quillet_compressed})
    install(FILES ${PROJECT_BINARY_DIR}/doc/quillet.1.gz ${PROJECT_BINARY_DIR}/doc/quillet-convert.1.gz
                  ${PROJECT_BINARY_DIR}/doc/quillet-check.1.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${quillet_docdir})
endif()

set(CPACK_PACKAGE_NAME quillet-convert)
set(CPACK_PACKAGE_VENDOR "${QUILLET_VENDOR}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${QUILLET_VENDOR} <${QUILLET_CONTACT}>")
set(CPACK_PACKAGE_DESCRIPTION "Brings Quillet list files (.qdx) back to an older format version, so
that an older release of Quillet can open them again, keeping a backup of
each file. quillet-convert converts one file chosen in a dialog; quillet
converts files and folders for scripts and batches; quillet-check tells what
is in a file and whether it is sound.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${quillet_doc}/USER-GUIDE.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
else()
    set(CPACK_GENERATOR DEB TGZ)
    set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
    # The Debian package installs under /usr; the .tar.gz unpacks into its
    # own folder with bin/ and share/ inside.
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILLET_VENDOR} <${QUILLET_CONTACT}>")
    # The libraries the programs link against, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
