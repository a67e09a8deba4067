// quenby._quenby: the engine, the pipeline's prediction and PSNR, the
// exhaustive search and the result files over NumPy arrays. quenby/__init__.py
// is the public face; this module checks what it is given all the same, so
// that no call can crash the interpreter.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "field_search.h"
#include "image_input.h"
#include "media_files.h"
#include "oracle/exhaustive_search.h"
#include "pipeline/export.h"
#include "pipeline/pipeline.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

RunParameters CheckedParameters(int block, int range, int direction, float threshold,
                                bool smooth) {
  RunParameters p;
  p.blockSize = block;
  p.searchRange = range;
  p.direction = direction;
  p.threshold = threshold;
  p.smooth = smooth;
  if (const char* problem = RunParameterProblem(p)) throw py::value_error(problem);
  return p;
}

// A new array that owns `bytes`, without a copy.
py::array_t<unsigned char> OwningArray(Bytes&& bytes, std::vector<py::ssize_t> shape) {
  auto* owned = new Bytes(std::move(bytes));
  py::capsule owner(owned, [](void* p) { delete static_cast<Bytes*>(p); });
  return py::array_t<unsigned char>(shape, owned->data(), owner);
}

py::array_t<int32_t> IntArray(int rows, int columns) {
  return py::array_t<int32_t>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

py::tuple Field(py::handle image1, py::handle image2, int block, int range, int direction,
                float threshold, bool smooth, const std::string& method) {
  const FieldMethod* search = FindFieldMethod(method);
  if (!search)
    throw py::value_error("unknown method '" + method + "': the methods are " +
                          KnownMethodsText());
  const RunParameters p = CheckedParameters(block, range, direction, threshold, smooth);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  const int width = a.layout.width;
  const int height = a.layout.height;
  FieldOutput out;
  out.rows = height / block;
  out.columns = width / block;
  py::array_t<int32_t> x = IntArray(out.rows, out.columns), y = IntArray(out.rows, out.columns),
                       dx = IntArray(out.rows, out.columns), dy = IntArray(out.rows, out.columns),
                       sad = IntArray(out.rows, out.columns);
  out.x = x.mutable_data();
  out.y = y.mutable_data();
  out.dx = dx.mutable_data();
  out.dy = dy.mutable_data();
  out.sad = sad.mutable_data();
  std::string failure;
  {
    py::gil_scoped_release unlocked;
    Bytes storage1, storage2;
    const unsigned char* grey1 = IntensityPlane(a.layout, storage1);
    const unsigned char* grey2 = IntensityPlane(b.layout, storage2);
    failure = search->search(grey1, grey2, width, height, p, out);
  }
  if (!failure.empty()) Raise(PyExc_MemoryError, failure);
  return py::make_tuple(x, y, dx, dy, sad);
}

py::array_t<unsigned char> Intensity(py::handle image) {
  const ImageArray checked = CheckImage(image, "image");
  const PixelLayout& layout = checked.layout;
  Bytes plane(PlaneByteCount(layout.width, layout.height));
  {
    py::gil_scoped_release unlocked;
    IntensityInto(layout, plane.data());
  }
  return OwningArray(std::move(plane), {layout.height, layout.width});
}

// The two images as packed RGB, the form the pipeline's buffers take.
struct PackedPair {
  int width = 0;
  int height = 0;
  Bytes rgb1, rgb2;
  PackedPair(const PixelLayout& a, const PixelLayout& b)
      : width(a.width),
        height(a.height),
        rgb1(RgbByteCount(a.width, a.height)),
        rgb2(RgbByteCount(b.width, b.height)) {
    PackedRgbInto(a, rgb1.data());
    PackedRgbInto(b, rgb2.data());
  }
};

// Prediction, error and PSNR of a field, as a full-frame run builds them.
py::tuple Predict(py::handle image1, py::handle image2,
                  py::array_t<int32_t, py::array::c_style | py::array::forcecast> dx,
                  py::array_t<int32_t, py::array::c_style | py::array::forcecast> dy, int block,
                  int direction) {
  CheckedParameters(block, 0, direction, 0.0f, false);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  const int width = a.layout.width;
  const int height = a.layout.height;
  const size_t blocks = static_cast<size_t>(width / block) * static_cast<size_t>(height / block);
  if (static_cast<size_t>(dx.size()) != blocks || static_cast<size_t>(dy.size()) != blocks)
    throw py::value_error("the field must hold one vector per whole block (" +
                          std::to_string(blocks) + ")");
  Bytes prediction(RgbByteCount(width, height)), error(prediction.size());
  float psnr = 0.0f;
  {
    py::gil_scoped_release unlocked;
    const PackedPair pair(a.layout, b.layout);
    std::vector<float> columnX(blocks + 1), columnY(blocks + 1);
    for (size_t k = 0; k < blocks; ++k) {
      columnX[k + 1] = static_cast<float>(dx.data()[k]);
      columnY[k + 1] = static_cast<float>(dy.data()[k]);
    }
    float* matrix[3] = {nullptr, columnX.data(), columnY.data()};
    PipelineBuffers view;
    view.width = width;
    view.height = height;
    view.rgb1 = pair.rgb1.data();
    view.rgb2 = pair.rgb2.data();
    view.prediction = prediction.data();
    view.error = error.data();
    PipelineBuffers source = view;
    if (direction == 1) std::swap(source.rgb1, source.rgb2);
    BuildPrediction(source, block, matrix);
    psnr = PredictionPsnr(PredictedImage(view, direction), prediction.data(), width, height);
  }
  return py::make_tuple(OwningArray(std::move(prediction), {height, width, 3}),
                        OwningArray(std::move(error), {height, width, 3}), psnr);
}

float Psnr(py::handle image1, py::handle image2) {
  const ImageArray a = CheckImage(image1, "a");
  const ImageArray b = CheckImage(image2, "b");
  if (a.array.ndim() != b.array.ndim() || a.layout.width != b.layout.width ||
      a.layout.height != b.layout.height)
    throw py::value_error("the images differ in shape: a is " +
                          std::string(py::str(a.array.attr("shape"))) + ", b is " +
                          std::string(py::str(b.array.attr("shape"))));
  if (a.layout.width == 0 || a.layout.height == 0) throw py::value_error("the images are empty");
  py::gil_scoped_release unlocked;
  const PackedPair pair(a.layout, b.layout);
  return PredictionPsnr(pair.rgb1.data(), pair.rgb2.data(), pair.width, pair.height);
}

GreyImage GreyOf(const PixelLayout& layout) {
  GreyImage grey;
  grey.width = layout.width;
  grey.height = layout.height;
  grey.pixels.resize(PlaneByteCount(layout.width, layout.height));
  IntensityInto(layout, grey.pixels.data());
  return grey;
}

py::tuple ExhaustiveField(py::handle image1, py::handle image2, int block, int range,
                          int direction) {
  CheckedParameters(block, range, direction, 0.0f, false);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  const int rows = a.layout.height / block;
  const int columns = a.layout.width / block;
  py::array_t<int32_t> dx = IntArray(rows, columns), dy = IntArray(rows, columns);
  int32_t* outX = dx.mutable_data();
  int32_t* outY = dy.mutable_data();
  {
    py::gil_scoped_release unlocked;
    const std::vector<Displacement> field =
        exhaustive_motion_field(GreyOf(a.layout), GreyOf(b.layout), block, range, direction);
    for (size_t k = 0; k < field.size(); ++k) {
      outX[k] = field[k].dx;
      outY[k] = field[k].dy;
    }
  }
  return py::make_tuple(dx, dy);
}

// What quenby-batch --out writes for the pair, into `folder`; returns
// summary.json's text.
std::string ExportPair(const std::string& folder, py::handle image1, py::handle image2,
                       const std::string& name1, const std::string& name2, int block, int range,
                       int direction, float threshold, bool smooth) {
  const RunParameters p = CheckedParameters(block, range, direction, threshold, smooth);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  std::string problem, failure, summary;
  {
    py::gil_scoped_release unlocked;
    PackedPair pair(a.layout, b.layout);
    RunImages images(pair.width, pair.height, std::move(pair.rgb1), std::move(pair.rgb2));
    const PipelineBuffers view = images.View();
    problem = PrepareOutputFolder(folder);
    if (problem.empty()) {
      // Everything quenby-batch --out draws: the engine's plot and the work map.
      RunRequests requests;
      requests.plotVectors = true;
      requests.countWork = true;
      FrameRun run;
      RunFullFrame(view, p, requests, &run);
      failure = run.failure;
      if (failure.empty()) {
        const RunRecord record = RecordOfRun(view, p, run, name1, name2, true);
        problem = WriteRunFiles(folder, record);
        summary = SummaryJson(record).dump(2);
      }
    }
  }
  if (!problem.empty()) Raise(PyExc_OSError, problem);
  if (!failure.empty()) Raise(PyExc_MemoryError, failure);
  return summary;
}

// Seconds of each of `runs` engine jobs (set-up, search, release) on two
// packed intensity planes, for the benchmark's comparison.
std::vector<double> EngineJobSeconds(py::handle image1, py::handle image2, int block, int range,
                                     int runs) {
  const RunParameters p = CheckedParameters(block, range, 2, 0.0f, false);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  if (!IsPackedPlane(a.layout) || !IsPackedPlane(b.layout))
    throw py::value_error("the engine job takes packed intensity planes");
  std::vector<double> seconds;
  py::gil_scoped_release unlocked;
  quenby::MotionEngine& engine = PipelineEngine();
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    quenby::EngineJob job(engine, a.layout.width, a.layout.height, p.blockSize, p.searchRange);
    if (job.status()) engine.estimate_motion_field(a.layout.data, b.layout.data, 2, 0.0f);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return seconds;
}

std::vector<std::string> MethodNames() {
  std::vector<std::string> names;
  for (const FieldMethod& method : FieldMethods()) names.push_back(method.name);
  return names;
}

}  // namespace

PYBIND11_MODULE(_quenby, m) {
  m.doc() = "Quenby's engine and pipeline over NumPy arrays (see the quenby package).";
  m.def("search_methods", &MethodNames, "Names of the search methods, for method=.");
  m.def("field", &Field, py::arg("image1"), py::arg("image2"), py::arg("block"),
        py::arg("range"), py::arg("direction"), py::arg("threshold"), py::arg("smooth"),
        py::arg("method"), "(x, y, dx, dy, sad) of the whole blocks, int32 rows x columns.");
  m.def("intensity", &Intensity, py::arg("image"),
        "The intensity plane of an image, packed H x W uint8.");
  m.def("predict", &Predict, py::arg("image1"), py::arg("image2"), py::arg("dx"),
        py::arg("dy"), py::arg("block"), py::arg("direction"),
        "(prediction, error, psnr) of a field, packed H x W x 3.");
  m.def("psnr", &Psnr, py::arg("a"), py::arg("b"), "PSNR on intensity; -1 when equal.");
  m.def("exhaustive_field", &ExhaustiveField, py::arg("image1"), py::arg("image2"),
        py::arg("block"), py::arg("range"), py::arg("direction"),
        "(dx, dy) of the plain exhaustive search.");
  m.def("export_pair", &ExportPair, py::arg("folder"), py::arg("image1"), py::arg("image2"),
        py::arg("name1"), py::arg("name2"), py::arg("block"), py::arg("range"),
        py::arg("direction"), py::arg("threshold"), py::arg("smooth"),
        "Writes quenby-batch --out's files for the pair; returns summary.json's text.");
  m.def("engine_job_seconds", &EngineJobSeconds, py::arg("image1"), py::arg("image2"),
        py::arg("block"), py::arg("range"), py::arg("runs"),
        "Seconds of repeated engine jobs on packed planes (benchmark).");
  AddMediaBindings(m);
}
