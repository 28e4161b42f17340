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
# Within one library, the folders below it are features (app/mainwindow,
# panes/views) and the library's own folder holds what they share; two of
# these that include each other fail the check too, with a line of each.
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

# The feature of a path below src/: its library and the folder below that,
# or the library alone for a file of the library's own folder.
function(feature_of path out)
  if(path MATCHES "^([^/]+/[^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    string(REGEX REPLACE "/.*" "" library "${path}")
    set(${out} "${library}" PARENT_SCOPE)
  endif()
endfunction()

set(violations 0)
foreach(name IN LISTS known)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${name}/*.h"
       "${SOURCE_DIR}/${name}/*.cpp")
  set(arrows "")
  foreach(file IN LISTS files)
    feature_of("${file}" from)
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"/]+)/.*" "\\1" target "${line}")
      if(target IN_LIST known AND NOT target IN_LIST allowed_${name})
        message(SEND_ERROR "src/${file}: ${name} may not include ${target}: ${line}")
        math(EXPR violations "${violations} + 1")
      elseif(target STREQUAL name)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
        feature_of("${included}" to)
        if(NOT to STREQUAL from AND NOT DEFINED arrow_${from}_${to})
          # The first include that makes the arrow, to name it.
          set(arrow_${from}_${to} "src/${file}: ${line}")
          list(APPEND arrows "${from}|${to}")
        endif()
      endif()
    endforeach()
  endforeach()
  foreach(arrow IN LISTS arrows)
    string(REPLACE "|" ";" ends "${arrow}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    if(from STRLESS to AND DEFINED arrow_${to}_${from})
      message(SEND_ERROR "src/${from} and src/${to} include each other:\n"
                         "  ${arrow_${from}_${to}}\n  ${arrow_${to}_${from}}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
  foreach(arrow IN LISTS arrows)
    string(REPLACE "|" "_" key "${arrow}")
    unset(arrow_${key})
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the layer order or both ways between features")
endif()
message(STATUS "Includes run one way between: ${known}, and between the features of each")
