# The installed tree, the Python package and the Debian packages, checked as their users
# meet them (release builds: sanitized libraries are not for installing).
if(LMX_SANITIZE)
  return()
endif()
foreach(check installed deb)
  add_test(NAME packaging:${check}
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_${check}.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  # Both run the README's host, which creates the mapping "my-analyser".
  set_tests_properties(packaging:${check} PROPERTIES RESOURCE_LOCK readme-mapping TIMEOUT 300)
endforeach()
