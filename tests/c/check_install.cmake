# Installs the build into a fresh prefix and builds the README's example
# against it the two ways a user would, then runs both programs:
#   cc example.c $(pkg-config --cflags --libs quarn)
#   a CMake project with find_package(quarn) and quarn::quarn
# Run as: cmake -DBUILD_DIR=... -DWORK_DIR=... -DEXAMPLE=... -DCONSUMER=...
#               -DC_COMPILER=... -DGENERATOR=... -P check_install.cmake
set(prefix ${WORK_DIR}/prefix)
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(expected_output "6..11 12-34\n6..11 from=12 to=34\n13..18 from=5 to=678\n")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file
    include/quarn.h ${LIBDIR}/libquarn.so ${LIBDIR}/libquarn.so.0 ${LIBDIR}/libquarn.so.0.1.0
    ${LIBDIR}/pkgconfig/quarn.pc ${LIBDIR}/cmake/quarn/quarnConfig.cmake
    ${LIBDIR}/cmake/quarn/quarnConfigVersion.cmake ${LIBDIR}/cmake/quarn/quarnTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config --modversion" pkg-config --modversion quarn)
if(NOT output STREQUAL "0.1.0\n")
  message(FATAL_ERROR "pkg-config reports version ${output}")
endif()
run("pkg-config --cflags --libs" pkg-config --cflags --libs quarn)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("compiling with pkg-config flags"
  ${C_COMPILER} ${EXAMPLE} ${flags} -o ${WORK_DIR}/example-pkg-config)
run("running the pkg-config build"
  ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR} ${WORK_DIR}/example-pkg-config)
if(NOT output STREQUAL expected_output)
  message(FATAL_ERROR "pkg-config build printed '${output}'")
endif()

# find_package(quarn)
run("configuring the find_package project"
  ${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DEXAMPLE_SOURCE=${EXAMPLE})
run("building the find_package project" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
# No LD_LIBRARY_PATH: CMake records the imported library's directory.
run("running the find_package build" ${WORK_DIR}/consumer/example)
if(NOT output STREQUAL expected_output)
  message(FATAL_ERROR "find_package build printed '${output}'")
endif()
message(STATUS "installed library used through pkg-config and find_package")
