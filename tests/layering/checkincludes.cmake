# Checks that the libraries under src/ include one another one way only, in
# the order they are built and linked:
#
#   platform <- foundation <- devices, wire <- session <- transfer <- window
#   <- panes <- app, with ui on platform
#
# Each line of LAYERS names a folder and the folders it may include (its own
# lower layers, listed whole). An include of any other folder of src/, from a
# header or a source file, fails the check with the file and the line.
#
#   cmake -DSOURCE_DIR=<repository>/src -P checkincludes.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(LAYERS
  "platform:"
  "foundation:platform"
  "devices:foundation,platform"
  "wire:foundation,platform"
  "session:devices,wire,foundation,platform"
  "transfer:session,devices,wire,foundation,platform"
  "window:transfer,session,devices,wire,foundation,platform"
  "ui:platform"
  "panes:ui,window,transfer,session,devices,wire,foundation,platform"
  "app:panes,ui,window,transfer,session,devices,wire,foundation,platform"
)

set(known "")
foreach(layer IN LISTS LAYERS)
  string(REPLACE ":" ";" parts "${layer}")
  list(GET parts 0 name)
  list(APPEND known "${name}")
  set(allowed_${name} "${name}")
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 below)
    string(REPLACE "," ";" below "${below}")
    list(APPEND allowed_${name} ${below})
  endif()
endforeach()

# Every folder of src/ must have its place in the order.
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}" AND NOT entry IN_LIST known)
    message(SEND_ERROR "src/${entry}/ has no place in the layer order of ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

set(violations 0)
foreach(name IN LISTS known)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${name}/*.h"
       "${SOURCE_DIR}/${name}/*.cpp")
  foreach(file IN LISTS files)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
      if(target IN_LIST known AND NOT target IN_LIST allowed_${name})
        message(SEND_ERROR "src/${file}: ${name} may not include ${target}: ${line}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order")
endif()
message(STATUS "Includes run one way between: ${known}")
