# Fails when the administration program's code or its tests address a
# dialog control by a number instead of its name from the generated header
# (admin/control_ids.h): a number there goes stale silently when a resource
# source renumbers the control.
#
#   cmake -DIDS=<control_ids.h> -DSOURCE_DIR=<top directory> -P control_id_literals.cmake
#
# A number is taken as a control id where only a control id can stand: the
# first argument of GetDlgItem and its kin and of the control message-map
# entries, the first field of an expected-control table entry
# ({id, test::kEdit}), and the second argument of any call when the number
# is one of the header's ids of four digits or more (the page or dialog
# comes first, the control second; smaller ids look like any count).
# Comments and string literals are left out.

cmake_minimum_required(VERSION 3.25)

if(NOT IDS OR NOT SOURCE_DIR)
  message(FATAL_ERROR "control_id_literals: IDS and SOURCE_DIR are required")
endif()

file(STRINGS "${IDS}" id_lines REGEX "kIdc[A-Za-z0-9]+ = [0-9]+;")
set(known "")
foreach(line IN LISTS id_lines)
  string(REGEX REPLACE ".* = ([0-9]+);.*" "\\1" id "${line}")
  if(id GREATER_EQUAL 1000)
    list(APPEND known "${id}")
  endif()
endforeach()
list(REMOVE_DUPLICATES known)
list(LENGTH known known_count)
if(known_count LESS 100)
  message(FATAL_ERROR "control_id_literals: only ${known_count} ids in ${IDS}")
endif()

file(GLOB_RECURSE sources "${SOURCE_DIR}/admin/*.cc" "${SOURCE_DIR}/admin/*.h"
     "${SOURCE_DIR}/adminlib/*.cc" "${SOURCE_DIR}/adminlib/*.h"
     "${SOURCE_DIR}/tests/admin/*.cc" "${SOURCE_DIR}/tests/admin/*.h")
set(found 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    set(hits "")
    string(REGEX MATCHALL
           "(GetDlgItem|GetDlgItemText|SetDlgItemText|ON_CONTROL|ON_[A-Z]+_[A-Z]+)\\( *[0-9]+ *[,)]"
           first "${code}")
    string(REGEX MATCHALL "{ *[0-9]+ *, *test::k[A-Z]" table "${code}")
    foreach(hit IN LISTS first table)
      string(REGEX REPLACE "^[^0-9]*([0-9]+).*$" "\\1" id "${hit}")
      list(APPEND hits "${id}")
    endforeach()
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*\\(([^(),]|\\([^()]*\\))*, *[0-9]+ *[,)]"
           second "${code}")
    foreach(hit IN LISTS second)
      string(REGEX REPLACE "^.*, *([0-9]+) *[,)]$" "\\1" id "${hit}")
      if(id IN_LIST known)
        list(APPEND hits "${id}")
      endif()
    endforeach()
    foreach(id IN LISTS hits)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      message("${name}:${number}: control id ${id} written as a number")
      math(EXPR found "${found} + 1")
    endforeach()
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} control ids written as numbers: use the names of admin/control_ids.h")
endif()
