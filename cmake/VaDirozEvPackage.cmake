# Installation of the package: the library, VaDirozEv.h with the headers it needs, the default resource
# folder, a CMake package config (find_package(VaDirozEv), target VaDirozEv::VaDirozEv) and a pkg-config
# file. Hosts include <VaDirozEv.h> through <prefix>/include/VaDirozEv.
#
# Inside this tree the target VaDirozEv offers the same headers, copied into <build>/include/VaDirozEv,
# and nothing else: a host built here (the command-line host) sees what an installed package holds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VADIROZEV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/VaDirozEv)
set(VADIROZEV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VaDirozEv)
set(VADIROZEV_STAGED_INCLUDEDIR ${PROJECT_BINARY_DIR}/include/VaDirozEv)

target_include_directories(VaDirozEv PUBLIC
  $<BUILD_INTERFACE:${VADIROZEV_STAGED_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${VADIROZEV_INSTALL_INCLUDEDIR}>)
target_compile_features(VaDirozEv PUBLIC cxx_std_20)

# The headers that VaDirozEv.h includes, directly or not (paths below Source/), found by following the
# quoted includes. Only these are installed: they must not need the FFmpeg headers.
function(vadirozev_public_headers Result)
  set(Root ${PROJECT_SOURCE_DIR}/Source)
  set(Pending Modules/VideoEx/VaDirozEv.h)
  set(Found "")
  while(Pending)
    list(POP_FRONT Pending Header)
    if(Header IN_LIST Found)
      continue()
    endif()
    if(NOT EXISTS ${Root}/${Header})
      message(FATAL_ERROR "A public header includes Source/${Header}, which does not exist")
    endif()
    list(APPEND Found ${Header})
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Root}/${Header})
    file(STRINGS ${Root}/${Header} Lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(Line IN LISTS Lines)
      if(Line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        list(APPEND Pending ${CMAKE_MATCH_1})
      elseif(Line MATCHES "#[ \t]*include[ \t]*<(libav|libsw)")
        message(WARNING "The public header Source/${Header} includes an FFmpeg header: ${Line}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM Found Modules/VideoEx/VaDirozEv.h)
  set(${Result} ${Found} PARENT_SCOPE)
endfunction()

vadirozev_public_headers(VADIROZEV_PUBLIC_HEADERS)
# A header that is no longer public leaves the staged copy too.
file(GLOB_RECURSE VADIROZEV_STAGED_HEADERS RELATIVE ${VADIROZEV_STAGED_INCLUDEDIR} ${VADIROZEV_STAGED_INCLUDEDIR}/*)
list(REMOVE_ITEM VADIROZEV_STAGED_HEADERS VaDirozEv.h ${VADIROZEV_PUBLIC_HEADERS})
foreach(Header IN LISTS VADIROZEV_STAGED_HEADERS)
  file(REMOVE ${VADIROZEV_STAGED_INCLUDEDIR}/${Header})
endforeach()
foreach(Header IN LISTS VADIROZEV_PUBLIC_HEADERS)
  get_filename_component(Folder ${Header} DIRECTORY)
  install(FILES Source/${Header} DESTINATION ${VADIROZEV_INSTALL_INCLUDEDIR}/${Folder})
  configure_file(Source/${Header} ${VADIROZEV_STAGED_INCLUDEDIR}/${Header} COPYONLY)
endforeach()
install(FILES Source/Modules/VideoEx/VaDirozEv.h DESTINATION ${VADIROZEV_INSTALL_INCLUDEDIR})
configure_file(Source/Modules/VideoEx/VaDirozEv.h ${VADIROZEV_STAGED_INCLUDEDIR}/VaDirozEv.h COPYONLY)

install(TARGETS VaDirozEv EXPORT VaDirozEvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY Resources/Html5/ DESTINATION ${CMAKE_INSTALL_DATADIR}/VaDirozEv/Html5)

install(EXPORT VaDirozEvTargets NAMESPACE VaDirozEv:: DESTINATION ${VADIROZEV_INSTALL_CMAKEDIR})
# VaDirozEv_RESOURCE_DIR: the installed default resource folder of the HTML5 job, for hosts built later.
set(VADIROZEV_INSTALL_RESOURCEDIR ${CMAKE_INSTALL_DATADIR}/VaDirozEv/Html5)
configure_package_config_file(cmake/VaDirozEvConfig.cmake.in ${PROJECT_BINARY_DIR}/VaDirozEvConfig.cmake
  INSTALL_DESTINATION ${VADIROZEV_INSTALL_CMAKEDIR}
  PATH_VARS VADIROZEV_INSTALL_RESOURCEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VaDirozEvConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VaDirozEvConfig.cmake ${PROJECT_BINARY_DIR}/VaDirozEvConfigVersion.cmake
  DESTINATION ${VADIROZEV_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so that any install prefix works.
file(RELATIVE_PATH VADIROZEV_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/vadirozev.pc.in ${PROJECT_BINARY_DIR}/vadirozev.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vadirozev.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
