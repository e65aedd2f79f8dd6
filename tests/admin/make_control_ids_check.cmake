# Runs admin/make_control_ids.cmake on small resource sources: both kinds of
# "# idc" line give their ids, and a name given two ids or naming no control
# stops it.
#
#   cmake -DSOURCE_DIR=<top directory> -DWORK_DIR=<scratch directory> -P make_control_ids_check.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT WORK_DIR)
  message(FATAL_ERROR "make_control_ids_check: SOURCE_DIR and WORK_DIR are required")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(failures 0)

# Writes `text` as a source, runs the generator on it and checks that it
# succeeds (`expect_ok`) and that the header holds each of the given lines.
function(check case text expect_ok)
  set(source "${WORK_DIR}/${case}.txt")
  set(header "${WORK_DIR}/${case}.h")
  file(WRITE "${source}" "${text}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DOUTPUT=${header} -DSOURCES=${source}
                          -P "${SOURCE_DIR}/admin/make_control_ids.cmake"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(expect_ok AND NOT result EQUAL 0)
    message("${case}: the generator failed")
    math(EXPR failures "${failures} + 1")
  elseif(NOT expect_ok AND result EQUAL 0)
    message("${case}: the generator accepted a faulty source")
    math(EXPR failures "${failures} + 1")
  elseif(expect_ok)
    file(READ "${header}" written)
    foreach(wanted IN LISTS ARGN)
      string(FIND "${written}" "${wanted}" at)
      if(at EQUAL -1)
        message("${case}: the header lacks \"${wanted}\"")
        math(EXPR failures "${failures} + 1")
      endif()
    endforeach()
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

set(dialog "dialog 900 0 0 100 50 caption=\"Test\"\n")
check(both_kinds
  "${dialog}  # idc Count\n  control EDIT 18700 5 5 20 12\n  # idc CountSpin 18701\n  # idc CountPlace\n  control STATIC 18702 25 5 8 12\nend\n"
  TRUE "kIdcCount = 18700;" "kIdcCountSpin = 18701;" "kIdcCountPlace = 18702;")
# A code-made control's line between a name and its control line.
check(between
  "${dialog}  # idc Field\n  # idc FieldSpin 7\n  control EDIT 8 5 5 20 12\nend\n"
  TRUE "kIdcField = 8;" "kIdcFieldSpin = 7;")
# The same name and id in two dialogs.
check(same_id_twice
  "${dialog}  # idc Spin 30\nend\ndialog 901 0 0 10 10\n  # idc Spin 30\nend\n"
  TRUE "kIdcSpin = 30;")
check(two_ids "${dialog}  # idc Spin 30\n  # idc Spin 31\nend\n" FALSE)
check(control_and_code
  "${dialog}  # idc Item\n  control EDIT 40 5 5 20 12\n  # idc Item 41\nend\n" FALSE)
check(name_at_end "${dialog}end\n# idc Lost\n" FALSE)
check(name_before_no_control "${dialog}  # idc Lost\nend\n" FALSE)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks of the control-id generator failed")
endif()
