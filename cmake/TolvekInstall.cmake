# Install rules, the exported CMake package (find_package(TolvekPhysics) gives
# TolvekPhysics::TolvekPhysics, TolvekPhysics::TolvekEnsemble, TolvekPhysics::TolvekMixture and
# TolvekPhysics::TolvekEstimate)
# and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TVK_CMAKE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/TolvekPhysics")

install(TARGETS TolvekPhysics TolvekEnsemble TolvekMixture TolvekEstimate Tolvek Vectormath
  EXPORT TolvekPhysicsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/"
                  "${PROJECT_SOURCE_DIR}/ensemble/include/"
                  "${PROJECT_SOURCE_DIR}/mixture/include/"
                  "${PROJECT_SOURCE_DIR}/estimate/include/"
                  "${PROJECT_SOURCE_DIR}/tolvek/include/"
                  "${PROJECT_SOURCE_DIR}/vectormath/include/"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT TolvekPhysicsTargets
  NAMESPACE TolvekPhysics::
  DESTINATION ${TVK_CMAKE_PACKAGE_DIR})

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/TolvekPhysicsConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/TolvekPhysicsConfig.cmake"
  INSTALL_DESTINATION ${TVK_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/TolvekPhysicsConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TolvekPhysicsConfig.cmake"
              "${PROJECT_BINARY_DIR}/TolvekPhysicsConfigVersion.cmake"
        DESTINATION ${TVK_CMAKE_PACKAGE_DIR})

# The pkg-config file finds its prefix relative to its own folder, so that an installed
# tree can be moved (or installed with `cmake --install --prefix`).
file(RELATIVE_PATH TVK_PC_RELATIVE_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
foreach(package TolvekPhysics TolvekEnsemble TolvekMixture TolvekEstimate)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in"
                 "${PROJECT_BINARY_DIR}/${package}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/${package}.pc"
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
