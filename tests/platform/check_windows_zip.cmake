# Packs the Windows build with `cpack -G ZIP` and checks that the zip holds exactly the DLL,
# its import library, the .def, both headers and the CMake package.
# Arguments: -DCPACK=... -DCPACK_CONFIG=... -DWORK=...
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} -G ZIP --config ${CPACK_CONFIG} -B ${WORK} OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack -G ZIP failed (${status})")
endif()
file(GLOB zip ${WORK}/*.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${zip} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
set(files)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "/$")
    string(FIND "${entry}" "/" top)  # past the zip's top folder
    math(EXPR top "${top} + 1")
    string(SUBSTRING "${entry}" ${top} -1 entry)
    list(APPEND files ${entry})
  endif()
endforeach()
list(SORT files)
set(expected bin/lumetra_dsp.dll include/lumetra_dsp.h include/lumetra_shm.h
    lib/cmake/lumetra_dsp/lumetra_dsp-targets-relwithdebinfo.cmake lib/cmake/lumetra_dsp/lumetra_dsp-targets.cmake
    lib/cmake/lumetra_dsp/lumetra_dspConfig.cmake lib/cmake/lumetra_dsp/lumetra_dspConfigVersion.cmake
    lib/lumetra_dsp.def lib/lumetra_dsp.dll.a)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "${zip} holds\n  ${files}\nexpected\n  ${expected}")
endif()
get_filename_component(name ${zip} NAME)
message(STATUS "${name}: the DLL, its import library, the .def, the headers and the CMake package")
