# Initial cache for the test command's optimised builds: line tables only, which
# is what sanitizer reports and backtraces need, at a fraction of the build time
# of full debug information.
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
