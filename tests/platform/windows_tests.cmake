# Checks that only the Windows build has: the DLL's export table, and a C host
# that links the import library and loads the DLL by name.

# Beside the DLL, where a host's loader finds it.
add_executable(lmx_windows_host ${CMAKE_CURRENT_LIST_DIR}/windows_host.c)
target_link_libraries(lmx_windows_host PRIVATE lumetra_dsp)
set_target_properties(lmx_windows_host PROPERTIES
  C_STANDARD 11 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF
  RUNTIME_OUTPUT_DIRECTORY $<TARGET_FILE_DIR:lumetra_dsp>)
target_compile_options(lmx_windows_host PRIVATE -Wall -Wextra -Werror)
add_test(NAME dll:windows_host COMMAND lmx_windows_host)

# Runs on the build machine with the cross toolchain's objdump.
add_test(NAME dll:export_table COMMAND ${CMAKE_COMMAND}
  -DDLL=$<TARGET_FILE:lumetra_dsp>
  -DHEADER=${CMAKE_SOURCE_DIR}/include/lumetra_dsp.h
  -DOBJDUMP=${CMAKE_OBJDUMP}
  -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_exports.cmake)

add_test(NAME dll:unaligned_vector_moves COMMAND ${CMAKE_COMMAND}
  -DDLL=$<TARGET_FILE:lumetra_dsp>
  -DOBJDUMP=${CMAKE_OBJDUMP}
  -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_vector_moves.cmake)

add_test(NAME dll:def_names_the_dll COMMAND ${CMAKE_COMMAND}
  -DDEF=$<TARGET_FILE_DIR:lumetra_dsp>/lumetra_dsp.def
  -DDLL_NAME=$<TARGET_FILE_NAME:lumetra_dsp>
  -DDLLTOOL=${CMAKE_DLLTOOL}
  -DREADME=${CMAKE_SOURCE_DIR}/README.md
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/def_check
  -P ${CMAKE_CURRENT_LIST_DIR}/check_dll_def.cmake)

add_test(NAME dll:zip_package COMMAND ${CMAKE_COMMAND}
  -DCPACK=${CMAKE_CPACK_COMMAND}
  -DCPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake
  -DWORK=${CMAKE_CURRENT_BINARY_DIR}/zip_check
  -P ${CMAKE_CURRENT_LIST_DIR}/check_windows_zip.cmake)
