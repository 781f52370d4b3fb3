# cmake -DSOURCE=<tree> -DBUILD=<folder> -DJOBS=<n> [-DC=<cc> -DCXX=<c++>] -P BuildTarball.cmake
#
# What make package does, into a folder of the test run's own: a Release
# build without the tests, then the tarball.
set(compilers)
if(C AND CXX)
  set(compilers -DCMAKE_C_COMPILER=${C} -DCMAKE_CXX_COMPILER=${CXX})
endif()
foreach(step
    "${CMAKE_COMMAND};-S;${SOURCE};-B;${BUILD};-DCMAKE_BUILD_TYPE=Release;-DTAGMARK_TESTS=OFF;-DTAGMARK_WERROR=OFF;-DTAGMARK_INSTALL_LAYOUT=portable;--no-warn-unused-cli;${compilers}"
    "${CMAKE_COMMAND};--build;${BUILD};-j${JOBS}"
    "${CMAKE_CPACK_COMMAND};--config;${BUILD}/CPackConfig.cmake;-B;${BUILD}/package")
  execute_process(COMMAND ${step} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Building the tarball failed: ${step}")
  endif()
endforeach()
