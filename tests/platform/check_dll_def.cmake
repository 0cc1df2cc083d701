# Checks the export list beside the DLL: it names the DLL in its LIBRARY line, so that
# dlltool -d without -D (like MSVC's lib /def:) makes an import library that loads it,
# and it is the file that the README's MSVC line names.
# Arguments: -DDEF=... -DDLL_NAME=... -DDLLTOOL=... -DREADME=... -DWORK=...
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${DEF} first LIMIT_COUNT 1)
if(NOT first STREQUAL "LIBRARY \"${DLL_NAME}\"")
  message(FATAL_ERROR "${DEF} starts with '${first}', not LIBRARY \"${DLL_NAME}\"")
endif()

file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${DLLTOOL} -d ${DEF} -l ${WORK}/from_def.dll.a RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} -d ${DEF} failed (${status})")
endif()
file(STRINGS ${WORK}/from_def.dll.a named REGEX "${DLL_NAME}")
if(NOT named)
  message(FATAL_ERROR "the import library made from ${DEF} does not name ${DLL_NAME}")
endif()

file(READ ${README} readme)
get_filename_component(def_name ${DEF} NAME)
if(NOT readme MATCHES "lib /def:${def_name} /machine:x64 ")
  message(FATAL_ERROR "the README's MSVC line does not make its import library from ${def_name}")
endif()
message(STATUS "${def_name} names ${DLL_NAME}; an import library made from it loads ${DLL_NAME}")
