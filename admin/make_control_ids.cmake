# Writes the header of the dialog control ids that the administration
# program's code addresses, from the resource sources, so that each id is
# spelled once: in the source's control line.
#
#   cmake -DOUTPUT=<header> -DSOURCES=<source>|<source>... -P make_control_ids.cmake
#
# In a resource source a comment line "# idc <Name>" names the control of
# the next line that is no such comment; the header gets "kIdc<Name>" with
# that control's id. A line "# idc <Name> <id>" names a control that the code
# makes itself in that dialog (a spin button, the time control), which has
# no line of its own. Dialogs may give their controls the same id under
# different names (each dialog numbers its own), and a name may stand
# before the same id in several dialogs. A name given to two ids, or a name
# that no control line follows, stops the build.

if(NOT OUTPUT OR NOT SOURCES)
  message(FATAL_ERROR "make_control_ids: OUTPUT and SOURCES are required")
endif()

string(REPLACE "|" ";" SOURCES "${SOURCES}")
set(names "")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" lines)
  set(pending "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    set(named "")
    if(line MATCHES "^[ \t]*#[ \t]*idc[ \t]+([A-Za-z][A-Za-z0-9]*)[ \t]*$")
      list(APPEND pending "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*idc[ \t]+([A-Za-z][A-Za-z0-9]*)[ \t]+([0-9]+)[ \t]*$")
      set(named "${CMAKE_MATCH_1}")
      set(id "${CMAKE_MATCH_2}")
    elseif(pending)
      if(NOT line MATCHES "^[ \t]*control[ \t]+[A-Za-z0-9_]+[ \t]+([0-9]+)[ \t]")
        message(FATAL_ERROR "${source}:${number}: a control line must follow the names ${pending}")
      endif()
      set(id "${CMAKE_MATCH_1}")
      set(named "${pending}")
      set(pending "")
    endif()
    foreach(name IN LISTS named)
      if(DEFINED id_of_${name} AND NOT id_of_${name} STREQUAL id)
        message(FATAL_ERROR "${source}:${number}: ${name} names control ${id_of_${name}} and ${id}")
      endif()
      if(NOT DEFINED id_of_${name})
        set(id_of_${name} "${id}")
        list(APPEND names "${name}")
      endif()
    endforeach()
  endforeach()
  if(pending)
    message(FATAL_ERROR "${source}: the name ${pending} at the end names no control")
  endif()
endforeach()

list(SORT names)
set(text "// The ids of the dialog controls that the administration program's code\n")
string(APPEND text "// addresses, written at build time from the resource sources by\n")
string(APPEND text "// admin/make_control_ids.cmake (\"# idc <Name>\" before a control line, or\n")
string(APPEND text "// \"# idc <Name> <id>\" for a control the code makes).\n")
string(APPEND text "// Not to be edited: name a control in its resource source instead.\n")
string(APPEND text "#pragma once\n\n#include \"platform/gui/win_types.h\"\n\nnamespace orv {\n\n")
foreach(name IN LISTS names)
  string(APPEND text "inline constexpr gui::UINT kIdc${name} = ${id_of_${name}};\n")
endforeach()
string(APPEND text "\n}  // namespace orv\n")
file(WRITE "${OUTPUT}" "${text}")
