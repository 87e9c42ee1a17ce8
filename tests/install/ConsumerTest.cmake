# Builds each package's consumer (tests/install/<package>/: CMakeLists.txt
# and main.c) against the installation twice, once through find_package and
# once through pkg-config, and runs both. Also takes CONSUMER_DIR and
# PACKAGES (comma-separated).
include(${CMAKE_CURRENT_LIST_DIR}/InstallSupport.cmake)
string(REPLACE "," ";" PACKAGES "${PACKAGES}")

foreach(pkg IN LISTS PACKAGES)
  set(src ${CONSUMER_DIR}/${pkg})
  if(NOT EXISTS ${src}/CMakeLists.txt OR NOT EXISTS ${src}/main.c)
    message(FATAL_ERROR "package ${pkg} has no consumer in ${src} (CMakeLists.txt and main.c)")
  endif()

  # CMake: find_package(<pkg>) and the imported target <pkg>::<pkg>.
  set(bin ${WORK_DIR}/${pkg}-cmake)
  run(${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_BUILD_TYPE=${CONFIG}
      -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
  run(${CMAKE_COMMAND} --build ${bin})
  run(${bin}/consumer)
  message(STATUS "${pkg} via CMake: ${run_output}")

  # pkg-config: compile as C, link with the C++ driver (the sanitizer builds
  # need its run time), rpath into the prefix.
  pkg_config(${pkg} cflags libs)
  set(obj ${WORK_DIR}/${pkg}-pc.o)
  set(exe ${WORK_DIR}/${pkg}-pc)
  run(${C_COMPILER} ${build_cflags} ${cflags} -c ${src}/main.c -o ${obj})
  run(${CXX_COMPILER} ${build_lflags} ${obj} -o ${exe} ${libs} -Wl,-rpath,${PREFIX}/${LIBDIR})
  run(${exe})
  message(STATUS "${pkg} via pkg-config: ${run_output}")
endforeach()
