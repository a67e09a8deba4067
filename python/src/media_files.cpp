/*
 * Decodes still images and clip frames to RGB and hands them to Python as NumPy arrays that own
 * their pixels. Each decode runs with the GIL released and reports a MediaFailure; once the GIL is
 * held again, a failure becomes a Python exception and a success moves the pixel vector into the
 * array. A clip keeps its reader open between calls, and a mutex lets one thread at a time decode
 * a frame from it. Errors that name a file go through one raising function, so paths that are not
 * UTF-8 still come through.
 */
#include "media_files.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <pybind11/numpy.h>

#include "results/result_files.h"
#include "media/media.h"
#include "pipeline/memory_rule.h"

namespace {

// Files are admitted as for a run with the viewer's default block size.
const int kAdmissionBlockSize = 8;

// The frame's pixels as an H x W x 3 array that owns them, without a copy.
py::array_t<unsigned char> ArrayOfFrame(RgbFrame&& frame) {
  auto* pixels = new std::vector<unsigned char>(std::move(frame.pixels));
  py::capsule owner(pixels, [](void* p) { delete static_cast<std::vector<unsigned char>*>(p); });
  // With the capsule as base NumPy uses the vector's memory in place; without a base pybind11
  // would copy it. The vector is freed when the last array or view on it goes.
  return py::array_t<unsigned char>({frame.height, frame.width, 3}, pixels->data(), owner);
}

// The batch tool's "cannot read NAME: reason", as the exception that fits:
// FileNotFoundError, PermissionError or ValueError.
[[noreturn]] void RaiseReadFailure(const std::string& name, MediaFailure failure,
                                   const MemoryAdmission& admission) {
  std::string reason = MediaFailureReason(failure, admission);
  if (failure == MediaFailure::kNeedsSize)
    reason = "a raw .yuv clip needs its frame size (size=(W, H))";
  const std::string message = "cannot read " + name + ": " + reason;
  PyObject* type = failure == MediaFailure::kMissing      ? PyExc_FileNotFoundError
                   : failure == MediaFailure::kPermission ? PyExc_PermissionError
                   : failure == MediaFailure::kNoMemory   ? PyExc_MemoryError
                                                          : PyExc_ValueError;
  RaiseNamingFiles(type, message);
}

py::array_t<unsigned char> ReadImage(const std::string& path) {
  MemoryAdmission admission(kAdmissionBlockSize);
  RgbFrame frame;
  MediaFailure failure;
  {
    py::gil_scoped_release unlocked;
    failure = DecodeImageFile(path, admission.Check(), frame);
  }
  if (failure != MediaFailure::kNone) RaiseReadFailure(path, failure, admission);
  return ArrayOfFrame(std::move(frame));
}

// One open clip. Frames decode without the GIL, one call at a time.
class ClipFile {
 public:
  ClipFile(std::string path, int rawWidth, int rawHeight)
      : path_(std::move(path)), admission_(kAdmissionBlockSize) {
    ClipOptions options;
    options.rawWidth = rawWidth;
    options.rawHeight = rawHeight;
    MediaFailure failure;
    {
      py::gil_scoped_release unlocked;
      failure = reader_.Open(path_, options, admission_.Check());
    }
    if (failure != MediaFailure::kNone) RaiseReadFailure(path_, failure, admission_);
  }

  int FrameCount() const { return reader_.FrameCount(); }

  py::array_t<unsigned char> Read(int k) {
    // Checked while the GIL is held, since raising needs it. With 10 frames k runs from 0 to 9; -1
    // is refused, not counted from the end.
    if (k < 0 || k >= reader_.FrameCount())
      RaiseNamingFiles(PyExc_IndexError, path_ + " has no frame " + std::to_string(k) +
                                             ": it has " + std::to_string(reader_.FrameCount()) +
                                             " frames");
    RgbFrame frame;
    MediaFailure failure;
    {
      py::gil_scoped_release unlocked;
      // Locked after the GIL is let go, so a thread waiting here does not stall the interpreter;
      // on leaving the block the mutex is freed before the GIL is taken again.
      std::lock_guard<std::mutex> lock(mutex_);
      failure = reader_.ReadFrame(k, frame);
    }
    if (failure != MediaFailure::kNone)
      RaiseReadFailure(ClipFrameName(path_, k), failure, admission_);
    return ArrayOfFrame(std::move(frame));
  }

 private:
  std::string path_;
  MemoryAdmission admission_;
  ClipReader reader_;
  std::mutex mutex_;
};

}  // namespace

void RaiseNamingFiles(PyObject* type, const std::string& message) {
  // A byte 0xE9 standing alone, for example, becomes the surrogate U+DCE9 instead of failing the
  // decode.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                        "surrogateescape");
  // If text is null, Python's own error is already set, and the throw below carries that one
  // instead.
  if (text) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

void AddMediaBindings(py::module_& module) {
  module.def("read_image", &ReadImage, py::arg("path"),
             "The picture of an image file as an H x W x 3 uint8 RGB array.");
  py::class_<ClipFile>(module, "ClipFile", "An open clip whose frames decode to RGB arrays.")
      .def(py::init<std::string, int, int>(), py::arg("path"), py::arg("raw_width") = 0,
           py::arg("raw_height") = 0)
      .def_property_readonly("frame_count", &ClipFile::FrameCount, "Frames in the clip.")
      .def("read", &ClipFile::Read, py::arg("k"), "Frame k (from 0) as H x W x 3 uint8.");
  // Bytes, as the path: it need not be UTF-8.
  module.def(
      "clip_frame_name",
      [](const std::string& path, int k) { return py::bytes(ClipFrameName(path, k)); },
      py::arg("path"), py::arg("k"), "The name frame k of a clip goes by in results: b'PATH frame K'.");
}
