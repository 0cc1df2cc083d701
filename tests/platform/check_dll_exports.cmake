# Reads the DLL's export and import tables with objdump -p and fails when
#  - the DLL exports a name that the public header does not declare (a decorated
#    or mangled name, or an internal symbol that leaked out), or exports nothing;
#  - the DLL needs a DLL of the mingw runtime (lib*.dll), which a Windows host
#    machine does not have.
# Arguments: -DDLL=... -DHEADER=... -DOBJDUMP=...
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed (${status})")
endif()

file(READ ${HEADER} header)
string(REGEX MATCHALL "LMX_CALL[ \t\r\n]+lmx_[A-Za-z0-9_]+[ \t\r\n]*\\(" declarations "${header}")
set(declared)
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^LMX_CALL[ \t\r\n]+(lmx_[A-Za-z0-9_]+).*$" "\\1" name "${declaration}")
  list(APPEND declared ${name})
endforeach()

# The name pointer table lists one export per line: "\t[   0] lmx_abi_version".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[ *[0-9]+\\] [^\n]*\n)*)" table "${dump}")
string(REGEX REPLACE "[ \t]+\\[ *[0-9]+\\] ([^\n]+)\n" "\\1;" names "${CMAKE_MATCH_1}")
list(REMOVE_ITEM names "")
list(LENGTH names exported)
set(failures)
foreach(name IN LISTS names)
  if(NOT name IN_LIST declared)
    list(APPEND failures "exports '${name}', which the header does not declare")
  endif()
endforeach()
if(exported EQUAL 0)
  list(APPEND failures "exports nothing")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(import IN LISTS imports)
  string(SUBSTRING "${import}" 10 -1 dll_name)
  string(TOLOWER "${dll_name}" lower)
  if(lower MATCHES "^lib")
    list(APPEND failures "needs the mingw runtime DLL ${dll_name}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${DLL}:\n  ${text}")
endif()
message(STATUS "${DLL}: ${exported} plain exports, all declared in the header; no mingw runtime DLL needed")
