# Installation of one shipped library as a consumable package:
#   ravu_install_library(<target> HEADERS <public headers...> DESCRIPTION <text>
#                        [INCLUDE_SUBDIR <dir>] [DEFINES <NAME=value>...])
# installs the library, its public headers (into include/ or include/<dir>), a
# CMake package <target>Config.cmake (find_package(<target>) gives the imported
# target <target>::<target>, with the target's own usage requirements) with a
# version file, and a relocatable pkg-config file <target>.pc whose Cflags carry
# the include directory and the DEFINES.
# Each package also needs a tiny consumer in tests/install/<target>/ (a
# CMakeLists.txt and main.c); the install_consumers test builds and runs it
# both ways.

set(RAVU_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(ravu_install_library target)
  cmake_parse_arguments(ARG "" "DESCRIPTION;INCLUDE_SUBDIR" "HEADERS;DEFINES" ${ARGN})
  set(pkg ${target})
  set(cfgdir ${CMAKE_INSTALL_LIBDIR}/cmake/${pkg})
  set(gendir ${CMAKE_BINARY_DIR}/packaging/${pkg})

  install(TARGETS ${target} EXPORT ${pkg}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(incdir ${CMAKE_INSTALL_INCLUDEDIR})
  set(PC_CFLAGS "-I\${includedir}")
  if(ARG_INCLUDE_SUBDIR)
    set(incdir ${incdir}/${ARG_INCLUDE_SUBDIR})
    set(PC_CFLAGS "-I\${includedir}/${ARG_INCLUDE_SUBDIR}")
  endif()
  foreach(def IN LISTS ARG_DEFINES)
    string(APPEND PC_CFLAGS " -D${def}")
  endforeach()
  install(FILES ${ARG_HEADERS} DESTINATION ${incdir})
  install(EXPORT ${pkg}Targets NAMESPACE ${pkg}:: DESTINATION ${cfgdir})

  set(PACKAGE_NAME_IN ${pkg})
  configure_package_config_file(${RAVU_PACKAGING_DIR}/PackageConfig.cmake.in
    ${gendir}/${pkg}Config.cmake INSTALL_DESTINATION ${cfgdir})
  write_basic_package_version_file(${gendir}/${pkg}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${gendir}/${pkg}Config.cmake ${gendir}/${pkg}ConfigVersion.cmake DESTINATION ${cfgdir})

  # pkg-config: the prefix is found from the file's own place, so that an
  # installation under another prefix (cmake --install --prefix) works too.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH rel "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" rel "${rel}")
    set(PC_PREFIX "\${pcfiledir}/${rel}")
  endif()
  set(PC_NAME ${pkg})
  set(PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(PC_LIBNAME $<TARGET_FILE_BASE_NAME:${target}>)
  configure_file(${RAVU_PACKAGING_DIR}/package.pc.in ${gendir}/${pkg}.pc.in @ONLY)
  file(GENERATE OUTPUT ${gendir}/${pkg}.pc INPUT ${gendir}/${pkg}.pc.in)
  install(FILES ${gendir}/${pkg}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  set_property(GLOBAL APPEND PROPERTY RAVU_INSTALLED_PACKAGES ${pkg})
endfunction()
