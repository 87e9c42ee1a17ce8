# Installs the build into a temporary prefix, then for each package builds its
# consumer twice, once through find_package and once through pkg-config, and
# runs both. Run as: cmake -D... -P InstallTest.cmake
string(REPLACE "," ";" PACKAGES "${PACKAGES}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGV}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

foreach(pkg IN LISTS PACKAGES)
  set(src ${CONSUMER_DIR}/${pkg})
  if(NOT EXISTS ${src}/CMakeLists.txt OR NOT EXISTS ${src}/main.c)
    message(FATAL_ERROR "package ${pkg} has no consumer in ${src} (CMakeLists.txt and main.c)")
  endif()

  # CMake: find_package(<pkg>) and the imported target <pkg>::<pkg>.
  set(bin ${WORK_DIR}/${pkg}-cmake)
  run(${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=${CONFIG}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${bin})
  run(${bin}/consumer)
  message(STATUS "${pkg} via CMake: ${run_output}")

  # pkg-config: compile as C, link with the C++ driver (the sanitizer builds
  # need its run time), rpath into the prefix.
  set(ENV{PKG_CONFIG_PATH} "")
  file(GLOB_RECURSE pcfiles ${prefix}/${pkg}.pc)
  list(LENGTH pcfiles npc)
  if(NOT npc EQUAL 1)
    message(FATAL_ERROR "expected one ${pkg}.pc under ${prefix}, found: ${pcfiles}")
  endif()
  get_filename_component(pcdir ${pcfiles} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pcdir})
  run(pkg-config --cflags ${pkg})
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run(pkg-config --libs ${pkg})
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run(pkg-config --variable=libdir ${pkg})
  string(STRIP "${run_output}" libdir)
  separate_arguments(cflags_extra UNIX_COMMAND "${C_FLAGS}")
  separate_arguments(lflags_extra UNIX_COMMAND "${LINK_FLAGS}")
  set(obj ${WORK_DIR}/${pkg}-pc.o)
  set(exe ${WORK_DIR}/${pkg}-pc)
  run(${C_COMPILER} ${cflags_extra} ${cflags} -c ${src}/main.c -o ${obj})
  run(${CXX_COMPILER} ${lflags_extra} ${obj} -o ${exe} ${libs} -Wl,-rpath,${libdir})
  run(${exe})
  message(STATUS "${pkg} via pkg-config: ${run_output}")
endforeach()
