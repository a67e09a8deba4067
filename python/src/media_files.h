// Images and clips read through the viewer's decoder, as NumPy arrays.
#ifndef QUENBY_PYTHON_MEDIA_FILES_H
#define QUENBY_PYTHON_MEDIA_FILES_H

#include <pybind11/pybind11.h>

namespace py = pybind11;

// read_image, ClipFile and clip_frame_name.
void AddMediaBindings(py::module_& module);

#endif  // QUENBY_PYTHON_MEDIA_FILES_H
