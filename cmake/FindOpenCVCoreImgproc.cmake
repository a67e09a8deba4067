# Finds the two OpenCV modules the viewer needs (core and imgproc, with their
# C interface headers) without the full OpenCV CMake package.
# Defines the imported target OpenCV::CoreImgproc.
find_path(OpenCVCoreImgproc_INCLUDE_DIR
  NAMES opencv2/core/core_c.h
  PATH_SUFFIXES opencv4)
find_library(OpenCVCoreImgproc_CORE_LIBRARY NAMES opencv_core)
find_library(OpenCVCoreImgproc_IMGPROC_LIBRARY NAMES opencv_imgproc)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCVCoreImgproc
  REQUIRED_VARS OpenCVCoreImgproc_INCLUDE_DIR
                OpenCVCoreImgproc_CORE_LIBRARY
                OpenCVCoreImgproc_IMGPROC_LIBRARY)

if(OpenCVCoreImgproc_FOUND AND NOT TARGET OpenCV::CoreImgproc)
  add_library(OpenCV::CoreImgproc INTERFACE IMPORTED)
  set_target_properties(OpenCV::CoreImgproc PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${OpenCVCoreImgproc_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES
      "${OpenCVCoreImgproc_IMGPROC_LIBRARY};${OpenCVCoreImgproc_CORE_LIBRARY}")
endif()
