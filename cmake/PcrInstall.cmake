# Installation of the routine library as a CMake package.
#
#   pcr_install_module(<target>)   in a module's CMakeLists: installs the static
#                                  library into the pcroutines export set and the
#                                  headers of the target's folder (its include/
#                                  tree) under the prefix's include directory.
#                                  Modules and host backends call it alike; a
#                                  target that does not exist is skipped.
#   pcr_add_module(<name> SOURCES src... [DEPENDS lib...])
#                                  a module or host backend: a static library
#                                  with its public include/ tree, the alias
#                                  pcroutines::<name>, linked to pc and the
#                                  libraries it depends on, and installed. Its
#                                  headers are C++20, so C++20 is a public
#                                  compile feature: whoever links the target
#                                  compiles as C++20 at least.
#   pcr_install_program(<target>)  installs a program in bin/ (once, however
#                                  often it is asked for).
#   pcr_install_package()          once, in the top-level CMakeLists after every
#                                  module: the umbrella target, the exported
#                                  targets, the package config and version files,
#                                  and the manual pages.
#
# An application then uses find_package(pcroutines) and links
# pcroutines::pcroutines (every module and both Linux backends), or only the
# pcroutines::<module> targets it needs. Each exported target carries its
# include folder, its compile feature and its links, so the application needs
# no settings of its own.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PCR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pcroutines)
# What pcroutines::pcroutines links: the routine modules, the modern layer and
# the Linux backends (an application wires the backends in; the routines
# themselves never depend on them).
set(PCR_UMBRELLA_MEMBERS pc fileio archives screen getkey altkey barmenu modern host_files host_terminal)

function(pcr_add_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} ${M_SOURCES})
  add_library(pcroutines::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${name} PUBLIC cxx_std_20)
  if(NOT name STREQUAL "pc")
    target_link_libraries(${name} PUBLIC ${M_DEPENDS} pc)
  endif()
  pcr_install_module(${name})
endfunction()

function(pcr_install_module target)
  if(NOT TARGET ${target})
    return()
  endif()
  install(TARGETS ${target} EXPORT pcroutinesTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  get_target_property(dir ${target} SOURCE_DIR)
  if(IS_DIRECTORY ${dir}/include)
    install(DIRECTORY ${dir}/include/
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h")
  endif()
  set_property(GLOBAL APPEND PROPERTY PCR_INSTALLED_MODULES ${target})
endfunction()

function(pcr_install_program target)
  get_property(done GLOBAL PROPERTY PCR_INSTALLED_PROGRAMS)
  if(TARGET ${target} AND NOT target IN_LIST done)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY PCR_INSTALLED_PROGRAMS ${target})
  endif()
endfunction()

function(pcr_install_package)
  get_property(installed GLOBAL PROPERTY PCR_INSTALLED_MODULES)
  if(NOT installed)
    return()
  endif()

  # Every member that was built and installed; one not built is left out.
  set(members "")
  foreach(module ${PCR_UMBRELLA_MEMBERS})
    if(module IN_LIST installed)
      list(APPEND members ${module})
    endif()
  endforeach()
  add_library(pcroutines INTERFACE)
  add_library(pcroutines::pcroutines ALIAS pcroutines)
  target_link_libraries(pcroutines INTERFACE ${members})
  target_compile_features(pcroutines INTERFACE cxx_std_20)
  install(TARGETS pcroutines EXPORT pcroutinesTargets)

  install(EXPORT pcroutinesTargets
    NAMESPACE pcroutines::
    DESTINATION ${PCR_PACKAGE_DIR})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/pcroutinesConfig.cmake.in
    ${PROJECT_BINARY_DIR}/pcroutinesConfig.cmake
    INSTALL_DESTINATION ${PCR_PACKAGE_DIR})
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/pcroutinesConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMinorVersion)
  install(FILES
    ${PROJECT_BINARY_DIR}/pcroutinesConfig.cmake
    ${PROJECT_BINARY_DIR}/pcroutinesConfigVersion.cmake
    DESTINATION ${PCR_PACKAGE_DIR})

  foreach(page tarnwick.1 solvane.1)
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${page})
      install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
endfunction()
