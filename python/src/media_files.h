// Images and clips read through the viewer's decoder, as NumPy arrays.
#ifndef QUENBY_PYTHON_MEDIA_FILES_H
#define QUENBY_PYTHON_MEDIA_FILES_H

#include <string>

#include <pybind11/pybind11.h>

namespace py = pybind11;

// Raises `type` with `message`. File names in it are bytes that may not be
// UTF-8: those bytes become surrogate escapes, as os.fsdecode gives them.
[[noreturn]] void RaiseNamingFiles(PyObject* type, const std::string& message);

// read_image, ClipFile and clip_frame_name.
void AddMediaBindings(py::module_& module);

#endif  // QUENBY_PYTHON_MEDIA_FILES_H
