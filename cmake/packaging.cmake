# Installing and packaging the library: a versioned shared library, the two public headers,
# a CMake package (lumetra_dsp::lumetra_dsp, and lumetra_dsp::shm for a UI that only reads
# the mapping), a pkg-config file, and CPack's Debian packages (runtime and development)
# or, for the Windows build, a zip with the DLL, its import library, the .def and the headers.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The interface version (lmx_abi_version) is the package's major version and the SONAME's.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/lumetra_dsp.h abi_line REGEX "^#define LMX_ABI_VERSION [0-9]+$")
string(REGEX REPLACE "^#define LMX_ABI_VERSION " "" LMX_ABI_VERSION "${abi_line}")
if(NOT LMX_ABI_VERSION STREQUAL PROJECT_VERSION_MAJOR)
  message(FATAL_ERROR "LMX_ABI_VERSION ${LMX_ABI_VERSION} is not the project's major version ${PROJECT_VERSION}")
endif()
if(NOT WIN32)
  set_target_properties(lumetra_dsp PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${LMX_ABI_VERSION})
endif()

# What a host must compile with: the library runs only on x86-64 with AVX2 and FMA.
set(lmx_msvc "$<OR:$<COMPILE_LANG_AND_ID:C,MSVC>,$<COMPILE_LANG_AND_ID:CXX,MSVC>>")
set_property(TARGET lumetra_dsp PROPERTY INTERFACE_COMPILE_OPTIONS
             "$<${lmx_msvc}:/arch:AVX2>" "$<$<NOT:${lmx_msvc}>:-mavx2>" "$<$<NOT:${lmx_msvc}>:-mfma>")

# The mapping reader alone: header-only, no library.
add_library(lumetra_shm INTERFACE)
target_include_directories(lumetra_shm INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(lumetra_shm PROPERTIES EXPORT_NAME shm)
add_library(lumetra_dsp::shm ALIAS lumetra_shm)
add_library(lumetra_dsp::lumetra_dsp ALIAS lumetra_dsp)

set(lmx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/lumetra_dsp)
install(TARGETS lumetra_dsp EXPORT lumetra_dsp-targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS lumetra_shm EXPORT lumetra_dsp-targets)
install(FILES ${CMAKE_SOURCE_DIR}/include/lumetra_dsp.h ${CMAKE_SOURCE_DIR}/include/lumetra_shm.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  install(FILES $<TARGET_FILE_DIR:lumetra_dsp>/lumetra_dsp.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT development)
endif()
install(EXPORT lumetra_dsp-targets NAMESPACE lumetra_dsp:: DESTINATION ${lmx_cmake_dir} COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/lumetra_dspConfig.cmake.in
  ${CMAKE_BINARY_DIR}/lumetra_dspConfig.cmake INSTALL_DESTINATION ${lmx_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/lumetra_dspConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/lumetra_dspConfig.cmake ${CMAKE_BINARY_DIR}/lumetra_dspConfigVersion.cmake
        DESTINATION ${lmx_cmake_dir} COMPONENT development)
if(NOT WIN32)
  # Relocatable: the prefix is found from the file's own place, as `cmake --install --prefix` may choose.
  file(RELATIVE_PATH LMX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" LMX_PC_TO_PREFIX "${LMX_PC_TO_PREFIX}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/lumetra_dsp.pc.in ${CMAKE_BINARY_DIR}/lumetra_dsp.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lumetra_dsp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

set(CPACK_PACKAGE_NAME lumetra_dsp)
set(CPACK_PACKAGE_VENDOR "lumetra_dsp developers")
set(CPACK_PACKAGE_CONTACT "lumetra_dsp developers <lumetra-dsp@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_COMPONENTS_ALL runtime development)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liblumetra-dsp${LMX_ABI_VERSION})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")  # hosts built now run with any later 4.x
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
      "signal-processing engine of a real-time spectrum analyser\nThe lumetra_dsp shared library (x86-64 with AVX2 and FMA).")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liblumetra-dsp-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "liblumetra-dsp${LMX_ABI_VERSION} (= ${PROJECT_VERSION})")
  # Each description's first line is its package's summary.
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "signal-processing engine of a real-time spectrum analyser (development files)\nHeaders, CMake package and pkg-config file of lumetra_dsp, and the header-only\nreader of its shared mapping.")
endif()
include(CPack)
