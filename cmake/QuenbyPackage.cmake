# What `cmake --install` puts in place for programs outside the project: the
# libraries that run a whole job (decoding, the searches, prediction and
# PSNR, the job interface and its sinks, the result files) as the CMake
# package Quenby (targets Quenby::<name>) and as pkg-config's quenby and
# quenby-engine; their headers under include/quenby/; the two programs, their
# man pages, and the viewer's desktop entry and icon.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Each library, then its name in the package.
set(QUENBY_PACKAGE_LIBRARIES
  quenby_engine engine
  quenby_methods methods
  quenby_oracle oracle
  quenby_media media
  quenby_png imagefile
  quenby_run run
  quenby_results results
  quenby_pipeline pipeline)
# Quenby::quenby: everything a job needs, for programs that want one name.
add_library(quenby_package INTERFACE)
target_link_libraries(quenby_package INTERFACE quenby_pipeline)
list(APPEND QUENBY_PACKAGE_LIBRARIES quenby_package quenby)

set(exported_targets)
while(QUENBY_PACKAGE_LIBRARIES)
  list(POP_FRONT QUENBY_PACKAGE_LIBRARIES target name)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The installed names inside this build too.
  add_library(Quenby::${name} ALIAS ${target})
  list(APPEND exported_targets ${target})
endwhile()
install(TARGETS ${exported_targets} EXPORT QuenbyTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The headers, staged at build time into include/quenby/<folder>/ of the
# build tree with their includes of each other spelled <quenby/...>
# (StageHeaders.cmake); the source tree keeps its short names.
set(header_folders engine methods oracle media imagefile pipeline results)
set(headers)
foreach(folder IN LISTS header_folders)
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(APPEND headers ${found})
endforeach()
# Those that only their own library's sources include stay out.
list(REMOVE_ITEM headers engine/internal.h methods/block_visitor.h)
set(staged_dir ${CMAKE_BINARY_DIR}/include)
list(TRANSFORM headers PREPEND ${staged_dir}/quenby/ OUTPUT_VARIABLE staged_headers)
list(TRANSFORM headers PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE source_headers)
# Lists travel to the script joined by commas: a semicolon would split the argument.
list(JOIN headers "," headers_argument)
list(JOIN header_folders "," folders_argument)
add_custom_command(OUTPUT ${staged_headers}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT_DIR=${staged_dir}
          -DFOLDERS=${folders_argument} -DHEADERS=${headers_argument}
          -P ${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake
  DEPENDS ${source_headers} ${PROJECT_SOURCE_DIR}/cmake/StageHeaders.cmake
  COMMENT "Staging the installed headers under include/quenby"
  VERBATIM)
add_custom_target(quenby_staged_headers ALL DEPENDS ${staged_headers})
foreach(folder IN LISTS header_folders)
  set(folder_headers ${staged_headers})
  list(FILTER folder_headers INCLUDE REGEX "/quenby/${folder}/[^/]+$")
  install(FILES ${folder_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quenby/${folder})
endforeach()

# find_package(Quenby): the targets, and the finding of what they link.
set(QUENBY_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quenby)
install(EXPORT QuenbyTargets NAMESPACE Quenby:: DESTINATION ${QUENBY_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuenbyConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QuenbyConfig.cmake INSTALL_DESTINATION ${QUENBY_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuenbyConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuenbyConfig.cmake
              ${CMAKE_BINARY_DIR}/QuenbyConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/FindOpenCVCoreImgproc.cmake
        DESTINATION ${QUENBY_CMAKE_DIR})

# pkg-config: quenby (everything) and quenby-engine (the engine alone).
file(RELATIVE_PATH QUENBY_INCLUDE_FROM_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}
     ${CMAKE_INSTALL_FULL_INCLUDEDIR})
set(QUENBY_OPENCV_LIBS "${OpenCVCoreImgproc_IMGPROC_LIBRARY} ${OpenCVCoreImgproc_CORE_LIBRARY}")
foreach(pc quenby quenby-engine)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# Man pages, made from each program's --help. Sanitized builds are for the
# tests and are not installed; their programs need not run at build time.
find_program(HELP2MAN_EXECUTABLE help2man)
if(NOT HELP2MAN_EXECUTABLE)
  message(WARNING "help2man not found: no man pages (tools/install-deps.sh installs it)")
elseif(NOT QUENBY_SANITIZE AND NOT QUENBY_TSAN AND NOT QUENBY_FUZZ)
  set(man_pages)
  # Each program, then the line under NAME.
  set(programs
    quenby-batch "block motion estimation between images or a clip's frames, without a window"
    quenby "view the block motion between two images or the frames of a clip")
  while(programs)
    list(POP_FRONT programs program summary)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --section=1 --version-string=${PROJECT_VERSION}
              --name=${summary} --output=${page} $<TARGET_FILE:${program}>
      DEPENDS ${program}
      COMMENT "Writing the man page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${page})
  endwhile()
  add_custom_target(quenby_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The viewer where desktops look for applications and their icons.
if(TARGET quenby)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/quenby.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  # The icon theme's PNG, and the XPM where older desktops look.
  set(icon ${CMAKE_BINARY_DIR}/icons/quenby.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
    COMMAND xpm_to_png ${PROJECT_SOURCE_DIR}/resources/app_icon.xpm ${icon}
    DEPENDS xpm_to_png ${PROJECT_SOURCE_DIR}/resources/app_icon.xpm
    COMMENT "Writing the application icon as a PNG"
    VERBATIM)
  add_custom_target(quenby_icon ALL DEPENDS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/app_icon.xpm
          DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps RENAME quenby.xpm)
endif()
