# Modules of the routine library and their installation as a package.
#
#   pcr_add_module(<name> [STANDALONE] SOURCES src... [DEPENDS module...])
#                                  a module or host backend: the static library
#                                  target pcroutines_<name> (file
#                                  libpcroutines_<name>.a) with the alias
#                                  pcroutines::<name>, its public include/ tree,
#                                  linked to pc and the modules it depends on
#                                  (DEPENDS takes module names: archives, not
#                                  pcroutines::archives), and installed. Its
#                                  headers are C++20, so C++20 is a public
#                                  compile feature: whoever links the target
#                                  compiles as C++20 at least. STANDALONE:
#                                  a module that does not use the simulated
#                                  PC (pure code, such as the decoders).
#   pcr_install_module(<name>)     installs a module's library into the
#                                  pcroutines export set and its headers (its
#                                  include/ tree) under include/pcroutines/; a
#                                  module that does not exist is skipped.
#   pcr_install_program(<target>)  installs a program in bin/ (once, however
#                                  often it is asked for).
#   pcr_install_package()          once, in the top-level CMakeLists after every
#                                  module: the umbrella target, the exported
#                                  targets, the package config and version files,
#                                  pcroutines.pc, and the manual pages of the
#                                  programs built.
#
# Every target of the project is named pcroutines_<module> and used through its
# alias pcroutines::<module>, so that a project that takes this one in with
# add_subdirectory or FetchContent keeps target names such as "screen" for
# itself. Installed, the headers sit in one folder of the project's,
# include/pcroutines/, which is the include folder the targets and pcroutines.pc
# give: an application includes "archives/archives.h", as the project's own
# sources do.
#
# An application then uses find_package(pcroutines) and links
# pcroutines::pcroutines (every module and both Linux backends), or only the
# pcroutines::<module> targets it needs; or, without CMake,
# `pkg-config --cflags --libs pcroutines`.

include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PCR_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pcroutines)
set(PCR_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/pcroutines)
# What pcroutines::pcroutines links: the routine modules, the modern layer and
# the Linux backends (an application wires the backends in; the routines
# themselves never depend on them).
set(PCR_UMBRELLA_MEMBERS pc fileio archives decoders screen getkey altkey barmenu modern host_files host_terminal host_process)
# The same libraries in an order a plain linker takes them: each before those it uses.
set(PCR_LINK_ORDER modern barmenu altkey getkey screen archives decoders fileio host_terminal host_files host_process pc)
# The system libraries the modules use, after them.
set(PCR_SYSTEM_LIBS uchardet z crypto)

function(pcr_add_module name)
  cmake_parse_arguments(M "STANDALONE" "" "SOURCES;DEPENDS" ${ARGN})
  set(target pcroutines_${name})
  add_library(${target} ${M_SOURCES})
  add_library(pcroutines::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name} OUTPUT_NAME pcroutines_${name})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${PCR_INCLUDE_DIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  pcr_library_warnings(${target})
  set(links "")
  foreach(dep ${M_DEPENDS})
    list(APPEND links pcroutines::${dep})
  endforeach()
  if(M_STANDALONE)
    target_link_libraries(${target} PUBLIC ${links})
  elseif(NOT name STREQUAL "pc")
    target_link_libraries(${target} PUBLIC ${links} pcroutines::pc)
  endif()
  pcr_install_module(${name})
endfunction()

function(pcr_install_module name)
  set(target pcroutines_${name})
  if(NOT TARGET ${target})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY PCR_MODULES ${name})
  if(NOT PCR_INSTALL)
    return()
  endif()
  install(TARGETS ${target} EXPORT pcroutinesTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${PCR_INCLUDE_DIR})
  get_target_property(dir ${target} SOURCE_DIR)
  if(IS_DIRECTORY ${dir}/include)
    install(DIRECTORY ${dir}/include/
      DESTINATION ${PCR_INCLUDE_DIR}
      FILES_MATCHING PATTERN "*.h")
  endif()
endfunction()

function(pcr_install_program target)
  get_property(done GLOBAL PROPERTY PCR_INSTALLED_PROGRAMS)
  if(PCR_INSTALL AND PCR_PROGRAMS AND TARGET ${target} AND NOT target IN_LIST done)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY PCR_INSTALLED_PROGRAMS ${target})
  endif()
endfunction()

function(pcr_install_package)
  get_property(modules GLOBAL PROPERTY PCR_MODULES)
  if(NOT modules)
    return()
  endif()

  # Every member that was built; one not built is left out.
  set(members "")
  foreach(module ${PCR_UMBRELLA_MEMBERS})
    if(module IN_LIST modules)
      list(APPEND members pcroutines::${module})
    endif()
  endforeach()
  add_library(pcroutines_pcroutines INTERFACE)
  add_library(pcroutines::pcroutines ALIAS pcroutines_pcroutines)
  set_target_properties(pcroutines_pcroutines PROPERTIES EXPORT_NAME pcroutines)
  target_link_libraries(pcroutines_pcroutines INTERFACE ${members})
  target_compile_features(pcroutines_pcroutines INTERFACE cxx_std_20)
  if(NOT PCR_INSTALL)
    return()
  endif()
  install(TARGETS pcroutines_pcroutines EXPORT pcroutinesTargets)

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

  # pcroutines.pc: the prefix found from where the file lies, so that the
  # installed tree may be moved; the libraries in link order.
  set(PCR_PC_LIBS "")
  foreach(module ${PCR_LINK_ORDER})
    if(module IN_LIST modules)
      string(APPEND PCR_PC_LIBS " -lpcroutines_${module}")
    endif()
  endforeach()
  foreach(lib ${PCR_SYSTEM_LIBS})
    string(APPEND PCR_PC_LIBS " -l${lib}")
  endforeach()
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${pcdir}")
    set(PCR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/${pcdir}" "/")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(PCR_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  foreach(var LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${var}}")
      set(PCR_PC_${var} "${CMAKE_INSTALL_${var}}")
    else()
      set(PCR_PC_${var} "\${prefix}/${CMAKE_INSTALL_${var}}")
    endif()
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pcroutines.pc.in ${PROJECT_BINARY_DIR}/pcroutines.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pcroutines.pc DESTINATION ${pcdir})

  get_property(programs GLOBAL PROPERTY PCR_INSTALLED_PROGRAMS)
  foreach(program ${programs})
    if(EXISTS ${PROJECT_SOURCE_DIR}/docs/man/${program}.1)
      install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
  endforeach()
endfunction()
