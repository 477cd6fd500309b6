# Install rules, the CMake package and pkg-config file, and the Debian
# package (cpack -G DEB). The layout variables are set in the top-level
# CMakeLists.txt.
include(CMakePackageConfigHelpers)

# What follows is the ich6 component (the ich6 Debian package); the Python
# package is the python component (python/CMakeLists.txt).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME ich6)

# The installed binaries find each other by RUNPATHs relative to themselves,
# and they carry the same RUNPATHs in the build tree. CMake's own build-tree
# RUNPATH, rewritten in place at install, is padded with empty entries, and
# the loader searches an empty entry as the current directory: the build
# tree's ich6 started in a folder holding a libc.so.6 would load it. So the
# build tree gets the installed layout of the libraries, as links to bin/.
if(ICH6_BUILD_MIRRORS_INSTALL)
  set_target_properties(ich6_tool ich6 ich6sys ich6conv PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  set(layout_commands)
  foreach(lib ich6conv ich6sys ich6)
    if(lib STREQUAL ich6conv)
      set(mirror "${ICH6_BUILD_LIBDIR}")
    else()
      set(mirror "${ICH6_BUILD_FILTERDIR}")
    endif()
    file(RELATIVE_PATH to_bin "${mirror}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    list(APPEND layout_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory "${mirror}"
      COMMAND ${CMAKE_COMMAND} -E create_symlink "${to_bin}/$<TARGET_SONAME_FILE_NAME:${lib}>"
              "${mirror}/$<TARGET_SONAME_FILE_NAME:${lib}>")
  endforeach()
  add_custom_target(ich6_build_layout ${layout_commands} VERBATIM)
  add_dependencies(ich6_tool ich6_build_layout)
  if(TARGET _ich6)
    add_dependencies(_ich6 ich6_build_layout)
  endif()
endif()

install(TARGETS ich6_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ich6 ich6sys EXPORT ich6Targets
        LIBRARY DESTINATION ${ICH6_INSTALL_FILTERDIR})
install(TARGETS ich6conv EXPORT ich6Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
set_target_properties(ich6sys PROPERTIES EXPORT_NAME sys)

# Headers: the conversion interface and the filter's own interface header,
# as the filter itself is compiled against it.
install(FILES ${CMAKE_SOURCE_DIR}/include/ich6/ich6conv.h ${CMAKE_BINARY_DIR}/include/ich6/version.h
              ${CMAKE_SOURCE_DIR}/filter/ich6_exports.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ich6)
install(FILES ${CMAKE_SOURCE_DIR}/filter/host/host_abi.h ${CMAKE_SOURCE_DIR}/filter/host/routine_list.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ich6/host)

install(EXPORT ich6Targets NAMESPACE ich6:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ich6)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ich6Config.cmake.in
                              ${CMAKE_BINARY_DIR}/ich6Config.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ich6)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ich6ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ich6Config.cmake ${CMAKE_BINARY_DIR}/ich6ConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/ich6)

# The .pc file finds the prefix from its own place, so it moves with the tree.
file(RELATIVE_PATH ICH6_PREFIX_FROM_PC "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ich6.pc.in ${CMAKE_BINARY_DIR}/ich6.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ich6.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES ${CMAKE_SOURCE_DIR}/docs/ich6.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
set(ICH6_DOCS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/recipe-format.md
              ${CMAKE_SOURCE_DIR}/docs/trace-format.md)
foreach(licence LICENSE LICENCE COPYING)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${licence})
    list(APPEND ICH6_DOCS ${CMAKE_SOURCE_DIR}/${licence})
  endif()
endforeach()
install(FILES ${ICH6_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/examples/ich6-to-text.c ${CMAKE_SOURCE_DIR}/examples/CMakeLists.txt
              ${CMAKE_SOURCE_DIR}/examples/sample.jbw
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/scripts/completion/ich6.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ich6)

# The Debian package: everything above under /usr, its run-time dependencies
# computed by dpkg-shlibdeps from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ich6)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ichitaro 5/6 documents to text, HTML and a trace; a C library for the same")
set(CPACK_PACKAGE_CONTACT "ich6 maintainers <ich6@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# `ich6 make` loads ICU when it runs (writer/shift_jis.cpp), which shlibdeps
# cannot see: its package is named here, after the version built against.
find_package(ICU REQUIRED COMPONENTS uc)
string(REGEX MATCH "^[0-9]+" ICH6_ICU_MAJOR "${ICU_VERSION}")
set(CPACK_DEBIAN_ICH6_PACKAGE_DEPENDS "libicu${ICH6_ICU_MAJOR}")
# The filter and its memory services are the package's own private libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    usr/${ICH6_INSTALL_FILTERDIR})
# The Python package is a package of its own, python3-ich6, on ich6 at the
# same version and the Python the extension is built for.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ICH6_PACKAGE_NAME ich6)
if(TARGET _ich6)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ich6)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Ichitaro 5/6 documents to text, HTML and events from Python
 The ich6 module for Python 3, and python3 -m ich6.batch, which converts whole
 archives on a Dask cluster.")
  # Its one library of ours comes from ich6, named below; shlibdeps would
  # look for it in vain among the installed packages.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "ich6 (= ${PROJECT_VERSION}), ${ICH6_PYTHON_PACKAGE_DEPENDS}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed")
endif()
include(CPack)
