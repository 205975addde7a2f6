# Installing the program. `cmake --install build` (with --prefix, DESTDIR and
# --strip as usual) and the Debian package that CPack makes
# (`cpack --config build/CPackConfig.cmake`) hold exactly:
#
#   bin/tellora                                              the program
#   share/applications/com.norvane.tellora.desktop            its launcher entry, named by the identifier
#   share/icons/hicolor/<size>/apps/com.norvane.tellora.png  its icons, at 32, 128 and 256 pixels
#
# and nothing else. CTest's install.files and install.deb check both lists
# (label install).
#
# Run as a script (cmake -P) by those tests with -DMODE=files|deb,
# -DBUILD_DIR and -DWORK_DIR, it checks.

set(_install_expected
  usr/bin/tellora
  usr/share/applications/com.norvane.tellora.desktop
  usr/share/icons/hicolor/128x128/apps/com.norvane.tellora.png
  usr/share/icons/hicolor/256x256/apps/com.norvane.tellora.png
  usr/share/icons/hicolor/32x32/apps/com.norvane.tellora.png)

if(CMAKE_SCRIPT_MODE_FILE)
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}")
  if(MODE STREQUAL "files")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK_DIR}/root
                            ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "cmake --install failed: ${error}")
    endif()
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/root ${WORK_DIR}/root/*)
    set(root ${WORK_DIR}/root)
  else()
    execute_process(COMMAND cpack -G DEB -B ${WORK_DIR} --config ${BUILD_DIR}/CPackConfig.cmake
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
    file(GLOB debs ${WORK_DIR}/*.deb)
    if(NOT result EQUAL 0 OR NOT debs)
      message(FATAL_ERROR "cpack made no package: ${error}")
    endif()
    list(GET debs 0 deb)
    execute_process(COMMAND dpkg-deb -f ${deb} Package Version Depends OUTPUT_VARIABLE fields)
    foreach(field "Package: tellora" "Version: 1.0.1" "Depends: .*libqt6webenginecore6")
      if(NOT fields MATCHES "${field}")
        message(FATAL_ERROR "the package's control fields lack \"${field}\":\n${fields}")
      endif()
    endforeach()
    execute_process(COMMAND dpkg-deb -x ${deb} ${WORK_DIR}/root)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${WORK_DIR}/root ${WORK_DIR}/root/*)
    set(root ${WORK_DIR}/root)
  endif()
  list(SORT found)
  if(NOT found STREQUAL _install_expected)
    string(REPLACE ";" "\n  " found_lines "${found}")
    string(REPLACE ";" "\n  " expected_lines "${_install_expected}")
    message(FATAL_ERROR "installed:\n  ${found_lines}\nexpected exactly:\n  ${expected_lines}")
  endif()
  # Each icon at its size (a PNG's width and height stand at bytes 16 to 23).
  foreach(size 32 128 256)
    file(READ ${root}/usr/share/icons/hicolor/${size}x${size}/apps/com.norvane.tellora.png header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 32 16 dimensions)
    math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
    string(REPLACE "0x" "" hex_size "${hex_size}")
    string(LENGTH "${hex_size}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    if(NOT dimensions STREQUAL "${zeros}${hex_size}${zeros}${hex_size}")
      message(FATAL_ERROR "the ${size}x${size} icon is not ${size} by ${size} pixels (${dimensions})")
    endif()
  endforeach()
  file(READ ${root}/usr/share/applications/com.norvane.tellora.desktop entry)
  foreach(line "Exec=tellora\n" "Icon=com.norvane.tellora\n" "Type=Application\n")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the launcher entry lacks ${line}")
    endif()
  endforeach()
  file(REMOVE_RECURSE "${WORK_DIR}")
  return()
endif()

include(GNUInstallDirs)
install(TARGETS tellora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/com.norvane.tellora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(pair "32x32|32x32.png" "128x128|128x128.png" "256x256|128x128@2x.png")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 size)
  list(GET pair 1 file)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME com.norvane.tellora.png)
endforeach()

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tellora)
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tellora Quillmark: writes bank cheques")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvane")
set(CPACK_DEBIAN_PACKAGE_SECTION office)
# The dependencies come from what the program links (on Debian 12 the
# toolkit's X11 and image plug-ins come with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

foreach(mode files deb)
  add_test(NAME install.${mode}
           COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DBUILD_DIR=${CMAKE_BINARY_DIR}
                   -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check/${mode} -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(install.${mode} PROPERTIES LABELS install TIMEOUT 600)
endforeach()
