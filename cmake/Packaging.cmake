# What is installed and packaged: on Linux a Debian package (the tool, its man page, the template
# and the web server snippets as configuration files, the pristine sample, systemd units, the
# sample service), on
# Windows a ZIP to unpack next to the service (the tool and the sample service, each with a
# version resource, the template, a README and a Task Scheduler task).
include(GNUInstallDirs)

set(GLIMMER_DESCRIPTION "Statistics page for the Glimmerquarry file-search service")
set(GLIMMER_COPYRIGHT_YEAR 2026)
# A packager names themselves here; the default address is reserved never to reach anyone.
set(GLIMMER_PACKAGE_MAINTAINER "glimmerstats authors <maintainer@glimmerstats.invalid>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(GLIMMER_STAGE ${CMAKE_BINARY_DIR}/packaging)
set(GLIMMER_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

set(CPACK_PACKAGE_NAME glimmerstats)
set(CPACK_PACKAGE_VENDOR "the glimmerstats authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${GLIMMER_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# The packages hold the binaries as cmake --install --strip leaves them.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
    # Windows: everything side by side in the ZIP's one top folder, glimmerstats-<version>-windows-x64,
# texts with CR LF line ends.
    enable_language(RC)
    set(GLIMMER_RC_PROGRAM glimmerstats)
    set(GLIMMER_RC_DESCRIPTION "${GLIMMER_DESCRIPTION}")
    configure_file(${GLIMMER_PACKAGING}/windows/glimmerstats.rc.in ${GLIMMER_STAGE}/glimmerstats.rc
        @ONLY)
    set(GLIMMER_RC_PROGRAM glimmersim)
    set(GLIMMER_RC_DESCRIPTION "Sample Glimmerquarry service, to try glimmerstats where none runs")
    configure_file(${GLIMMER_PACKAGING}/windows/glimmerstats.rc.in ${GLIMMER_STAGE}/glimmersim.rc
        @ONLY)
    # README.txt is the Windows reference, docs/windows.md, as plain text: its code marks
    # dropped, the version filled in.
    set(sReference ${PROJECT_SOURCE_DIR}/docs/windows.md)
    file(READ ${sReference} sReadme)
    string(REPLACE "<version>" "${PROJECT_VERSION}" sReadme "${sReadme}")
    string(REPLACE "`" "" sReadme "${sReadme}")
    string(REPLACE "\r" "" sReadme "${sReadme}")
    string(REPLACE "\n" "\r\n" sReadme "${sReadme}")
    file(WRITE ${GLIMMER_STAGE}/README.txt "${sReadme}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sReference})
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${GLIMMER_STAGE}/LICENSE.txt @ONLY
        NEWLINE_STYLE CRLF)
    # schtasks /XML reads UTF-16 (little endian, with a byte order mark) or plain ASCII, never
    # UTF-8 with a UTF-16 label: the source is labelled as what ships.
    find_program(ICONV_PROGRAM iconv REQUIRED)
    configure_file(${GLIMMER_PACKAGING}/windows/glimmerstats-task.xml.in
        ${GLIMMER_STAGE}/glimmerstats-task.utf8.xml @ONLY NEWLINE_STYLE CRLF)
    string(ASCII 239 187 191 sByteOrderMark) # U+FEFF in UTF-8: iconv turns it into FF FE
    file(WRITE ${GLIMMER_STAGE}/bom.utf8 "${sByteOrderMark}")
    execute_process(
        COMMAND ${ICONV_PROGRAM} -f UTF-8 -t UTF-16LE ${GLIMMER_STAGE}/bom.utf8
                ${GLIMMER_STAGE}/glimmerstats-task.utf8.xml
        OUTPUT_FILE ${GLIMMER_STAGE}/glimmerstats-task.xml
        COMMAND_ERROR_IS_FATAL ANY)

    install(TARGETS glimmerstats RUNTIME DESTINATION .)
    install(TARGETS glimmersim RUNTIME DESTINATION tools)
    install(FILES examples/template.html ${GLIMMER_STAGE}/README.txt ${GLIMMER_STAGE}/LICENSE.txt
                  ${GLIMMER_STAGE}/glimmerstats-task.xml
            DESTINATION .)

    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-x64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

# Linux: the Debian layout. The package's build (the deb preset) compiles the tool with the flags
# Debian builds its packages with, hardening included; the test builds keep CMake's own.
option(GLIMMER_DEBIAN_BUILD_FLAGS "Build the tool with dpkg-buildflags' flags, hardening included" OFF)
if(GLIMMER_DEBIAN_BUILD_FLAGS)
    find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
    # From the source folder: its -ffile-prefix-map names the folder it runs in.
    foreach(sKind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS_PROGRAM} --get ${sKind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE sFlags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(aDebian${sKind} UNIX_COMMAND "${sFlags}")
    endforeach()
    # The build folder, too, out of the debug information the build id is made from: two builds
    # of one commit in two folders make the same package.
    list(APPEND aDebianCXXFLAGS -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
    # Control-flow protection: dpkg adds it from 1.22 on amd64; older ones do not know it.
    if(NOT "-fcf-protection" IN_LIST aDebianCXXFLAGS)
        list(APPEND aDebianCXXFLAGS -fcf-protection)
    endif()
    foreach(sTarget glimmer_core glimmerstats)
        target_compile_options(${sTarget} PRIVATE ${aDebianCPPFLAGS} ${aDebianCXXFLAGS})
    endforeach()
    target_link_options(glimmerstats PRIVATE ${aDebianLDFLAGS})
    # The sample service ships for previews of a template: with its C++ runtime inside, so that
    # the package depends on the C library alone, as the tool does.
    target_link_options(glimmersim PRIVATE ${aDebianLDFLAGS} -static-libstdc++ -static-libgcc)
endif()

# Compressed texts as Debian ships them (gzip -9n: no name, no time).
find_program(GZIP_PROGRAM gzip REQUIRED)
function(glimmer_gzip_text source target)
    configure_file(${source} ${GLIMMER_STAGE}/${target} @ONLY)
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${GLIMMER_STAGE}/${target} COMMAND_ERROR_IS_FATAL ANY)
endfunction()
glimmer_gzip_text(${GLIMMER_PACKAGING}/debian/changelog changelog.Debian)
glimmer_gzip_text(${GLIMMER_PACKAGING}/debian/NEWS NEWS.Debian)
# The man page names the sample template's path under the prefix installed to, which
# cmake --install --prefix and the package's /usr give only at install time.
set(GLIMMER_DATADIR "@GLIMMER_DATADIR@")
configure_file(${GLIMMER_PACKAGING}/linux/glimmerstats.1.in ${GLIMMER_STAGE}/glimmerstats.1.in @ONLY)
install(CODE "
    set(GLIMMER_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    if(NOT IS_ABSOLUTE \"\${GLIMMER_DATADIR}\")
        set(GLIMMER_DATADIR \"\${CMAKE_INSTALL_PREFIX}/\${GLIMMER_DATADIR}\")
    endif()
    configure_file(${GLIMMER_STAGE}/glimmerstats.1.in ${GLIMMER_STAGE}/glimmerstats.1 @ONLY)
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${GLIMMER_STAGE}/glimmerstats.1 COMMAND_ERROR_IS_FATAL ANY)")

# The machine-readable copyright file: the licence text indented, blank lines as " .".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE sLicenseLines)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
set(GLIMMER_LICENSE_TEXT "")
foreach(line IN LISTS sLicenseLines)
    if(line STREQUAL "")
        set(line ".")
    endif()
    string(APPEND GLIMMER_LICENSE_TEXT " ${line}\n")
endforeach()
string(STRIP "${GLIMMER_LICENSE_TEXT}" GLIMMER_LICENSE_TEXT)
set(GLIMMER_LICENSE_TEXT " ${GLIMMER_LICENSE_TEXT}")
configure_file(${GLIMMER_PACKAGING}/debian/copyright.in ${GLIMMER_STAGE}/copyright @ONLY)

# A service on Linux writes machine names in UTF-8, as Linux writes text: the Linux template
# declares that charset, the sample's Windows code page aside.
file(READ examples/template.html GLIMMER_TEMPLATE)
string(REPLACE "<meta charset=\"windows-1252\">" "<meta charset=\"utf-8\">" GLIMMER_LINUX_TEMPLATE "${GLIMMER_TEMPLATE}")
if(GLIMMER_LINUX_TEMPLATE STREQUAL GLIMMER_TEMPLATE)
    message(FATAL_ERROR "examples/template.html declares no <meta charset=\"windows-1252\"> to make UTF-8")
endif()
file(WRITE ${GLIMMER_STAGE}/template.html.new "${GLIMMER_LINUX_TEMPLATE}")
file(COPY_FILE ${GLIMMER_STAGE}/template.html.new ${GLIMMER_STAGE}/template.html ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/template.html)

install(TARGETS glimmerstats RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${GLIMMER_STAGE}/template.html DESTINATION ${CMAKE_INSTALL_DATADIR}/glimmerstats)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${GLIMMER_STAGE}/glimmerstats.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Only in the package, which installs to /usr: the units name /usr/bin/glimmerstats. Its
# documentation is the man page and a short README.Debian; the whole README is the source's.
install(FILES ${GLIMMER_STAGE}/copyright ${GLIMMER_STAGE}/changelog.Debian.gz
              ${GLIMMER_STAGE}/NEWS.Debian.gz ${GLIMMER_PACKAGING}/debian/README.Debian
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
# The sample service, to preview a template where no service runs.
install(TARGETS glimmersim RUNTIME DESTINATION lib/glimmerstats COMPONENT debian EXCLUDE_FROM_ALL)
# The template the service's page is made from and the web servers' snippets: configuration
# files, which upgrades keep, where a server may include them from (never /usr/share/doc).
install(FILES ${GLIMMER_STAGE}/template.html ${GLIMMER_PACKAGING}/web/nginx.conf
              ${GLIMMER_PACKAGING}/web/apache.conf
        DESTINATION /etc/glimmerstats COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${GLIMMER_PACKAGING}/linux/glimmerstats.service ${GLIMMER_PACKAGING}/linux/glimmerstats.timer
        DESTINATION lib/systemd/system COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${GLIMMER_PACKAGING}/linux/glimmerstats.tmpfiles DESTINATION lib/tmpfiles.d
        RENAME glimmerstats.conf COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${GLIMMER_PACKAGING}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME glimmerstats COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};glimmerstats;ALL;/"
    "${CMAKE_BINARY_DIR};glimmerstats;debian;/")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision of this packaging: the version's -1.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GLIMMER_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "glimmerstats runs on the machine of the Glimmerquarry file-search service and
only reads the service's shared memory. It ranks the machines that share the
most, overall and for each kind of file, prints one line per machine and
expands a template into a statistics page to publish on an intranet.
.
The package holds a systemd service and timer that make the page every 15
minutes as an unprivileged user, a sample template, web server snippets and a
sample service to preview a template with.")
# dpkg-shlibdeps computes the libraries; adduser makes the service's user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${GLIMMER_PACKAGING}/debian/postinst ${GLIMMER_PACKAGING}/debian/prerm
    ${GLIMMER_PACKAGING}/debian/postrm ${GLIMMER_PACKAGING}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
