# Installs the build into a fresh prefix and checks that the desktop finds
# and accepts what was installed: the executable, the launcher entry, the
# icon and the AppStream description, each validated by the tools that
# distributions use. Prints SKIP when a validator is not installed.
#
#   cmake -DBUILD_DIR=<build> -DPREFIX=<scratch> -DAPP_ID=<component id> -P desktopintegration.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR PREFIX APP_ID)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  message("SKIP: desktop-file-validate or appstreamcli is not installed")
  return()
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()

set(desktop "${PREFIX}/share/applications/pelicandrop.desktop")
set(icon "${PREFIX}/share/icons/hicolor/scalable/apps/pelicandrop.svg")
set(metainfo "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml")
foreach(file "${PREFIX}/bin/pelicandrop" "${desktop}" "${icon}" "${metainfo}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The entry must start the installed program by the name the application
# gives its windows, and show the installed icon.
file(STRINGS "${desktop}" entry)
foreach(line "Exec=pelicandrop" "Icon=pelicandrop" "StartupWMClass=pelicandrop")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "${desktop} lacks ${line}")
  endif()
endforeach()

function(check)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE output)
  message("${output}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

check("${DESKTOP_FILE_VALIDATE}" "${desktop}")
check("${APPSTREAMCLI}" validate --no-net "${metainfo}")
# The installed tree as a whole: the description's launcher entry and icon
# are where the description says.
check("${APPSTREAMCLI}" validate-tree --no-net "${PREFIX}")
message("installed and valid: ${PREFIX}")
