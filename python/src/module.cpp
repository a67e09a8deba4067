// quenby._quenby: the engine, the pipeline's prediction and PSNR, the
// exhaustive search and the result files over NumPy arrays. quenby/__init__.py
// is the public face; this module checks what it is given all the same, so
// that no call can crash the interpreter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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
#include "oracle/fractional_search.h"
#include "results/folder_lock.h"
#include "results/result_files.h"
#include "pipeline/method_comparison.h"
#include "pipeline/pipeline.h"
#include "pipeline/run_job.h"
#include "pipeline/true_motion.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  RaiseNamingFiles(type, message);
}

// Runs `work` on a thread of its own while the caller's thread, which holds
// the GIL, answers Python's signals every 20 ms: Ctrl+C sets the watch's
// stop, which ends the search between rows of blocks, and KeyboardInterrupt
// is raised once the work has returned. Returns the work's result.
std::string RunAnsweringSignals(const std::function<std::string(quenby::SearchWatch&)>& work) {
  // The task refers to work and watch on this stack frame. That holds because the loop below ends
  // only when the task is done, and the thread is joined before the function returns.
  quenby::SearchWatch watch;
  std::packaged_task<std::string()> task([&work, &watch] { return work(watch); });
  std::future<std::string> result = task.get_future();
  std::thread worker;
  try {
    worker = std::thread(std::move(task));
  } catch (const std::system_error&) {
    // No thread to spare: the work runs here, and a signal waits for it.
    py::gil_scoped_release unlocked;
    // The failed start has moved task away, so work is called directly. An exception it throws
    // passes the GIL guard, which takes the GIL back first.
    return work(watch);
  }
  bool interrupted = false;
  for (;;) {
    std::future_status status;
    {
      py::gil_scoped_release unlocked;
      // wait_for returns as soon as the result is ready, so 20 ms is the gap between signal checks
      // and not a delay: a job of 50 ms is checked at about 20 and 40 ms and returns at about 50.
      // Other Python threads can run during the wait.
      status = result.wait_for(std::chrono::milliseconds(20));
    }
    if (status == std::future_status::ready) break;
    // A handler that raises leaves its exception set in this thread, where it stays while the loop
    // waits for the work to end. Further checks are skipped from then on, so that no second
    // handler runs on top of the pending exception. Python runs signal handlers in its main thread
    // only, so a call from another thread finds nothing here.
    if (!interrupted && PyErr_CheckSignals() != 0) {
      interrupted = true;
      watch.stop = true;
    }
  }
  worker.join();
  // The interrupt wins over the result: what the stopped work returned or threw is dropped with
  // the future. Without an interrupt, get returns the text or throws again what the work threw.
  if (interrupted) throw py::error_already_set();
  return result.get();
}

// The method of this name, or ValueError listing every name.
const FieldMethod& CheckedMethod(const std::string& name) {
  const FieldMethod* method = FindFieldMethod(name);
  if (!method)
    throw py::value_error("unknown method '" + name + "': the methods are " +
                          KnownMethodsText());
  return *method;
}

// precision= and cost= into the parameters, or ValueError naming the argument.
void ReadPrecisionAndCost(const std::string& precision, const std::string& cost,
                          RunParameters& p) {
  if (!ParsePrecision(precision, p.precision))
    throw py::value_error("precision must be 'full', 'half' or 'quarter', not '" + precision +
                          "'");
  if (!ParseCost(cost, p.cost))
    throw py::value_error("cost must be 'sad', 'ssd' or 'satd', not '" + cost + "'");
}

// Gathers one call's settings and lets RunParameterProblem judge them together, after the two
// names are parsed. Callers that search nothing, such as Predict and EndpointErrors, pass a range
// of 0, so that value has to stay acceptable to the check.
RunParameters CheckedParameters(int block, int range, int direction, float threshold,
                                bool smooth, SearchMethod method = SearchMethod::kExact,
                                const std::string& precision = "full",
                                const std::string& cost = "sad") {
  RunParameters p;
  ReadPrecisionAndCost(precision, cost, p);
  p.method = method;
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
  // The vector goes to the heap so that it outlives this function; the capsule, as the array's
  // base, deletes it with the last reference. Given no base, pybind11 would copy the bytes.
  auto* owned = new Bytes(std::move(bytes));
  py::capsule owner(owned, [](void* p) { delete static_cast<Bytes*>(p); });
  return py::array_t<unsigned char>(shape, owned->data(), owner);
}

py::array_t<int32_t> IntArray(int rows, int columns) {
  return py::array_t<int32_t>({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)});
}

// A picture of the module's as the job's input: packed RGB, an intensity
// plane giving three equal channels (which convert back to the same plane).
MemoryFrame FrameOf(const PixelLayout& layout, const char* name) {
  // The array form of shared_ptr frees the buffer with delete[]. PackedRgbInto fills width *
  // height * 3 bytes, 9216 for 64 x 48, so the buffer needs no clearing first.
  std::shared_ptr<unsigned char[]> rgb(new unsigned char[RgbByteCount(layout.width, layout.height)]);
  PackedRgbInto(layout, rgb.get());
  return MemoryFrame{layout.width, layout.height, std::move(rgb), ImageSource{name, -1}};
}

// The job on one pair, as every front end runs it; its field into `out`.
// Returns why the run failed, or an empty string. Needs no GIL.
std::string SearchPair(const PixelLayout& a, const PixelLayout& b, const RunParameters& p,
                       SearcherCarry* carry, int pair, const FieldOutput& out,
                       quenby::SearchWatch& watch) {
  JobInput input;
  input.frames = {FrameOf(a, "image1"), FrameOf(b, "image2")};
  input.pairNumber = pair;
  JobRequest request;
  request.parameters = p;
  // Null for a run that stands alone. Otherwise it lasts from one pair to the next, so two calls
  // sharing one must not overlap; Field holds its mutex for that.
  request.carry = carry;
  CollectingSink sink;
  EngineLease engine;
  JobControl control;
  control.watch = &watch;
  const JobOutcome outcome = RunJob(engine.Get(), input, request, sink, control);
  // Problems go back as text, since this runs without the GIL and cannot set a Python error. An
  // empty list of pairs is reported too, because front() below needs at least one.
  if (!outcome.problem.empty()) return outcome.problem;
  if (sink.pairs.empty()) return "the run gave no result";
  const std::vector<BlockVector>& field = sink.pairs.front()->record.run.field;
  const size_t blocks = static_cast<size_t>(out.rows) * static_cast<size_t>(out.columns);
  // The output arrays lie row by row: with 6 columns, k = 8 is row 1, column 2. The smaller of the
  // two counts ends the loop, so neither the arrays nor the field is overrun.
  for (size_t k = 0; k < blocks && k < field.size(); ++k) {
    out.x[k] = field[k].x;
    out.y[k] = field[k].y;
    out.dx[k] = field[k].dx;
    out.dy[k] = field[k].dy;
    out.sad[k] = field[k].sad;
  }
  return std::string();
}

// `carried`, when given, holds the searcher of a clip's earlier pairs; this
// is pair `pair` of the clip.
py::tuple Field(py::handle image1, py::handle image2, int block, int range, int direction,
                float threshold, bool smooth, const std::string& method,
                CarriedSearcher* carried, int pair, const std::string& precision,
                const std::string& cost) {
  const FieldMethod& search = CheckedMethod(method);
  const RunParameters p = CheckedParameters(block, range, direction, threshold, smooth,
                                            search.method, precision, cost);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  const int width = a.layout.width;
  const int height = a.layout.height;
  FieldOutput out;
  // Only whole blocks count: 50 x 35 pixels with block 8 give 6 columns and 4 rows, and the 2
  // pixel columns and 3 pixel rows left over get no vector. CheckPair has made sure that there is
  // at least one block.
  out.rows = height / block;
  out.columns = width / block;
  py::array_t<int32_t> x = IntArray(out.rows, out.columns), y = IntArray(out.rows, out.columns),
                       dx = IntArray(out.rows, out.columns), dy = IntArray(out.rows, out.columns),
                       sad = IntArray(out.rows, out.columns);
  // The raw pointers are taken while the GIL is held, and the work then writes through them
  // without touching a Python object. The five arrays stay in this frame until the work has
  // returned.
  out.x = x.mutable_data();
  out.y = y.mutable_data();
  out.dx = dx.mutable_data();
  out.dy = dy.mutable_data();
  out.sad = sad.mutable_data();
  const std::string failure = RunAnsweringSignals([&](quenby::SearchWatch& watch) {
    // With the exact method a given carry is ignored and its mutex left alone, so such calls may
    // run side by side.
    if (carried == nullptr || p.method == SearchMethod::kExact)
      return SearchPair(a.layout, b.layout, p, nullptr, pair, out, watch);
    // Taken inside the work, not before it, so that a call waiting for another pair of the same
    // clip still answers signals. The lock lets one pair at a time use the searcher but does not
    // put the pairs in order; that is up to the caller.
    const std::lock_guard<std::mutex> lock(carried->busy);
    return SearchPair(a.layout, b.layout, p, &carried->carry, pair, out, watch);
  });
  // Not reached after an interrupt, which has already been thrown. Whatever text the run gives
  // becomes a MemoryError, the parameters and images having been checked before it.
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
  // Copies the pixels, so the arrays behind the layouts are not read afterwards. Width and height
  // come from a alone: pass images already found equal in size, by CheckPair or by Psnr's own
  // test. Needs no GIL.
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
                  int direction, const std::string& precision) {
  const RunParameters checked =
      CheckedParameters(block, 0, direction, 0.0f, false, SearchMethod::kExact, precision);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  const int width = a.layout.width;
  const int height = a.layout.height;
  const size_t blocks = static_cast<size_t>(width / block) * static_cast<size_t>(height / block);
  // c_style and forcecast have made dx and dy contiguous int32 arrays in row order, so the count
  // matters and not the shape: 50 x 35 pixels with block 8 need 24 values, as 4 x 6 or flat. The
  // loop below reads that many from each.
  if (static_cast<size_t>(dx.size()) != blocks || static_cast<size_t>(dy.size()) != blocks)
    throw py::value_error("the field must hold one vector per whole block (" +
                          std::to_string(blocks) + ")");
  Bytes prediction(RgbByteCount(width, height)), error(prediction.size());
  float psnr = 0.0f;
  {
    py::gil_scoped_release unlocked;
    const PackedPair pair(a.layout, b.layout);
    std::vector<BlockVector> field(blocks);
    for (size_t k = 0; k < blocks; ++k) {
      field[k].dx = dx.data()[k];
      field[k].dy = dy.data()[k];
    }
    PipelineBuffers view;
    view.width = width;
    view.height = height;
    view.rgb1 = pair.rgb1.data();
    view.rgb2 = pair.rgb2.data();
    view.prediction = prediction.data();
    view.error = error.data();
    RunParameters parameters = checked;
    // The whole image, as every front end predicts it: the strips outside
    // the whole blocks keep image 1's pixels in place.
    PredictFromField(view, parameters, field);
    psnr = PredictionPsnr(PredictedImage(view, direction), prediction.data(), width, height);
  }
  return py::make_tuple(OwningArray(std::move(prediction), {height, width, 3}),
                        OwningArray(std::move(error), {height, width, 3}), psnr);
}

float Psnr(py::handle image1, py::handle image2) {
  const ImageArray a = CheckImage(image1, "a");
  const ImageArray b = CheckImage(image2, "b");
  // The number of dimensions is compared too: a 48 x 64 plane and a 48 x 64 x 3 image are refused,
  // though PackedRgbInto could bring both to RGB. No block size is involved, so CheckPair is not
  // used and small images are accepted.
  if (a.array.ndim() != b.array.ndim() || a.layout.width != b.layout.width ||
      a.layout.height != b.layout.height)
    throw py::value_error("the images differ in shape: a is " +
                          std::string(py::str(a.array.attr("shape"))) + ", b is " +
                          std::string(py::str(b.array.attr("shape"))));
  if (a.layout.width == 0 || a.layout.height == 0) throw py::value_error("the images are empty");
  // Declared after a and b, so it is destroyed before them: the GIL is back when their array
  // references are dropped. The pair, declared later, is freed without the GIL, which plain
  // vectors allow.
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
                          int direction, const std::string& precision, const std::string& cost) {
  const RunParameters p = CheckedParameters(block, range, direction, 0.0f, false,
                                            SearchMethod::kExact, precision, cost);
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
    // Whole-pixel steps with SAD take the first branch. The other takes over as soon as either the
    // precision or the cost differs, so half precision with SAD goes there, and plainCost then
    // falls through to sad.
    if (p.precision == quenby::Precision::full && p.cost == quenby::Cost::sad) {
      const std::vector<Displacement> field =
          exhaustive_motion_field(GreyOf(a.layout), GreyOf(b.layout), block, range, direction);
      for (size_t k = 0; k < field.size(); ++k) {
        outX[k] = field[k].dx;
        outY[k] = field[k].dy;
      }
    } else {
      // The plain twin of the search between pixels and of the other costs.
      const BlockCost plainCost = p.cost == quenby::Cost::ssd    ? BlockCost::ssd
                                  : p.cost == quenby::Cost::satd ? BlockCost::satd
                                                                 : BlockCost::sad;
      const std::vector<FineMatch> field =
          fine_exhaustive_field(GreyOf(a.layout), GreyOf(b.layout), block, range,
                                StepsPerPixel(p), direction, plainCost);
      for (size_t k = 0; k < field.size(); ++k) {
        outX[k] = field[k].dx;
        outY[k] = field[k].dy;
      }
    }
  }
  return py::make_tuple(dx, dy);
}

// Results already in the folder that the export may not mix with.
std::string ExistingFolderProblem(const std::string& folder, const RunParameters& p,
                                  bool overwrite) {
  std::error_code error;
  // The error code keeps exists from throwing. When the folder cannot be looked at, exists gives
  // false, and the case passes here and is left to the write. With overwrite the folder is not
  // looked at.
  if (overwrite || !std::filesystem::exists(folder, error)) return std::string();
  const std::string foreign = ForeignResultsProblem(folder, p);
  return foreign.empty() ? foreign : foreign + ": pass overwrite=True to replace them";
}

// What quenby-batch --out writes for the pair, into `folder`; returns
// summary.json's text. A new folder appears whole, as a sequence's pair
// folder does.
std::string ExportPair(const std::string& folder, py::handle image1, py::handle image2,
                       const std::string& name1, const std::string& name2, int block, int range,
                       int direction, float threshold, bool smooth, const std::string& method,
                       bool overwrite, const std::string& precision, const std::string& cost) {
  const RunParameters p = CheckedParameters(block, range, direction, threshold, smooth,
                                            CheckedMethod(method).method, precision, cost);
  const ImageArray a = CheckImage(image1, "image1");
  const ImageArray b = CheckImage(image2, "image2");
  CheckPair(a, b, block);
  // The work has two ways to fail: problem, about the folder, raised as OSError, and the returned
  // text, about the run, raised as MemoryError. problem and summary are filled in by the work and
  // read only after RunAnsweringSignals has returned.
  std::string problem, summary;
  const std::string failure = RunAnsweringSignals([&](quenby::SearchWatch& watch) {
    PackedPair pair(a.layout, b.layout);
    // The buffers move from pair into images, and view points into images. So images has to stay
    // as it is until RunFullFrame is done; only then does it move on into the record.
    RunImages images(pair.width, pair.height, std::move(pair.rgb1), std::move(pair.rgb2));
    const PipelineBuffers view = images.View();
    // Refused before the run; checked again under the lock when written.
    problem = ExistingFolderProblem(folder, p, overwrite);
    if (!problem.empty()) return std::string();
    // Everything quenby-batch --out draws: the engine's plot and the work map.
    RunRequests requests;
    requests.plotVectors = true;
    requests.countWork = true;
    requests.watch = &watch;
    FrameRun run;
    EngineLease engine;
    RunFullFrame(engine.Get(), view, p, requests, &run);
    // A run stopped by Ctrl+C writes nothing.
    if (!run.failure.empty() || watch.stop) return run.failure;
    const RunRecord record = RecordOfRun(std::move(images), p, std::move(run),
                                         SourceOfName(name1), SourceOfName(name2), true);
    bool existed = false;
    // A folder that is already there is reported through existed, and the second writer then puts
    // the files in, holding the folder's lock and heeding overwrite. The folder may have appeared
    // during the run, so the check made before the run does not replace this step.
    problem = WriteNewRunFolder(folder, record, existed);
    // Into a folder that exists: each file replaced, all or none.
    if (problem.empty() && existed)
      problem = WriteRunFilesHoldingLock(folder, record, overwrite,
                                         ": pass overwrite=True to replace them");
    summary = JsonText(SummaryJson(record));
    return std::string();
  });
  // At most one of the two is set, since work that sets problem returns an empty text.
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
  // The loop below reads the caller's planes in place, so arrays that would first need converting
  // or copying are refused instead of adding that work to the figures.
  if (!IsPackedPlane(a.layout) || !IsPackedPlane(b.layout))
    throw py::value_error("the engine job takes packed intensity planes");
  std::vector<double> seconds;
  py::gil_scoped_release unlocked;
  EngineLease lease;
  quenby::MotionEngine& engine = lease.Get();
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point start = Clock::now();
    quenby::EngineJob job(engine, a.layout.width, a.layout.height, p.blockSize, p.searchRange);
    if (job.status()) engine.estimate_motion_field(a.layout.data, b.layout.data, 2, 0.0f);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  return seconds;
}

TrueFlow FlowOfArray(const py::array_t<float, py::array::c_style | py::array::forcecast>& flow);

// The exact search and every heuristic on the pairs added, for compare().
class HeldComparison {
 public:
  HeldComparison(int block, int range, int direction, bool smooth, const std::string& precision,
                 const std::string& cost)
      : comparison_(CheckedParameters(block, range, direction, 0.0f, smooth,
                                      SearchMethod::kExact, precision, cost)),
        blockSize_(block) {}

  // Every method measured against this true motion too (one pair's).
  void SetTruth(py::array_t<float, py::array::c_style | py::array::forcecast> flow) {
    const std::lock_guard<std::mutex> lock(busy_);
    // The array is converted before truth_ changes, so a flow of the wrong shape raises and leaves
    // the old truth in place. The old flow is freed before comparison_ gets the new pointer, and
    // the lock keeps AddPair from running the comparison in between. truth_ stays the owner;
    // comparison_ is handed a bare pointer.
    truth_ = std::make_unique<TrueFlow>(FlowOfArray(flow));
    comparison_.SetTruth(truth_.get());
  }

  // Pair `pair`: image 1 and image 2 of one run.
  void AddPair(py::handle image1, py::handle image2, int pair) {
    const ImageArray a = CheckImage(image1, "image1");
    const ImageArray b = CheckImage(image2, "image2");
    CheckPair(a, b, blockSize_);
    // One flow serves the pairs added after it, so each of them must have its size. Tested before
    // the GIL is released, as the exception needs it.
    if (truth_) {
      const std::string problem =
          FlowSizeProblem("the flow", *truth_, a.layout.width, a.layout.height);
      if (!problem.empty()) throw py::value_error(problem);
    }
    py::gil_scoped_release unlocked;
    // The mutex is taken after the GIL is released and freed before the GIL is taken back. Table,
    // PairCount and SetTruth wait for this mutex while holding the GIL, so taking the GIL inside
    // this scope would deadlock against them.
    const std::lock_guard<std::mutex> lock(busy_);
    PackedPair packed(a.layout, b.layout);
    RunImages images(packed.width, packed.height, std::move(packed.rgb1), std::move(packed.rgb2));
    EngineLease engine;
    comparison_.AddPair(engine.Get(), images.View(), pair);
  }

  // Column name -> values: the means per method, or with `perPair` the rows
  // per pair and method (then with a "pair" column first).
  py::dict Table(bool perPair) {
    // One row is spread over the same index of these vectors. They are filled under the mutex, and
    // the Python objects are built from the copies after it is freed.
    std::vector<int> pairs;
    std::vector<std::string> methods;
    std::vector<MethodLoss> losses;
    {
      const std::lock_guard<std::mutex> lock(busy_);
      if (perPair) {
        for (const MethodComparison::Row& row : comparison_.Rows()) {
          pairs.push_back(row.pair);
          methods.push_back(comparison_.Names()[row.entry]);
          losses.push_back(row.loss);
        }
      } else {
        for (size_t entry = 0; entry < comparison_.Names().size(); ++entry) {
          methods.push_back(comparison_.Names()[entry]);
          losses.push_back(comparison_.MeanOf(entry));
        }
      }
    }
    py::dict table;
    if (perPair) table["pair"] = py::array_t<int>(pairs.size(), pairs.data());
    table["method"] = methods;
    // Takes a pointer to a MethodLoss member, so one lambda makes the numeric columns. The values
    // follow the order of losses, which keeps each column in step with methods.
    const auto column = [&losses](double MethodLoss::*member) {
      std::vector<double> values;
      for (const MethodLoss& loss : losses) values.push_back(loss.*member);
      return py::array_t<double>(values.size(), values.data());
    };
    // Named after the cost, as compare.csv's columns are.
    const std::string cost = quenby::cost_name(comparison_.Parameters().cost);
    // For a cost named sad the keys are mean_sad, sad_excess_percent and sads_exact_percent. The
    // MethodLoss members keep sad in their names whatever the cost.
    table[py::str("mean_" + cost)] = column(&MethodLoss::meanSad);
    table[py::str(cost + "_excess_percent")] = column(&MethodLoss::sadExcessPercent);
    table["psnr_db"] = column(&MethodLoss::psnr);
    table["psnr_loss_db"] = column(&MethodLoss::psnrLoss);
    table["vectors_exact_percent"] = column(&MethodLoss::vectorsExactPercent);
    table[py::str(cost + "s_exact_percent")] = column(&MethodLoss::sadsExactPercent);
    table["checks_per_block"] = column(&MethodLoss::checksPerBlock);
    table["duration_s"] = column(&MethodLoss::seconds);
    if (truth_) {
      table["mean_endpoint_error"] = column(&MethodLoss::endpointError);
      table["mean_angular_error_deg"] = column(&MethodLoss::angularError);
    }
    return table;
  }

  int PairCount() {
    const std::lock_guard<std::mutex> lock(busy_);
    return comparison_.PairCount();
  }

 private:
  MethodComparison comparison_;
  std::unique_ptr<TrueFlow> truth_;
  int blockSize_;
  std::mutex busy_;
};

// A .flo file as an H x W x 2 float32 array of (u, v), unknown motion as NaN.
py::array_t<float> ReadFlow(const std::string& path) {
  TrueFlow flow;
  const std::string problem = ReadFlowFile(path, flow);
  if (!problem.empty()) Raise(PyExc_OSError, problem);
  py::array_t<float> out({static_cast<py::ssize_t>(flow.height),
                          static_cast<py::ssize_t>(flow.width), static_cast<py::ssize_t>(2)});
  float* values = out.mutable_data();
  for (size_t i = 0; i < flow.u.size(); ++i) {
    // u and v interleave: pixel 5 goes to values 10 and 11. Where the flow is unknown both become
    // NaN, so a pixel does not come out half known.
    const bool known = flow.Known(i);
    values[2 * i] = known ? flow.u[i] : std::nanf("");
    values[2 * i + 1] = known ? flow.v[i] : std::nanf("");
  }
  return out;
}

// An H x W x 2 array of (u, v), as read_flow gives it, as a true motion.
TrueFlow FlowOfArray(const py::array_t<float, py::array::c_style | py::array::forcecast>& flow) {
  if (flow.ndim() != 3 || flow.shape(2) != 2)
    throw py::value_error("flow must be an H x W x 2 array of (u, v), as read_flow gives");
  TrueFlow truth;
  truth.height = static_cast<int>(flow.shape(0));
  truth.width = static_cast<int>(flow.shape(1));
  const size_t pixels = static_cast<size_t>(truth.width) * static_cast<size_t>(truth.height);
  truth.u.resize(pixels);
  truth.v.resize(pixels);
  // c_style makes the data contiguous, row after row, so pixel i has its u at 2 * i and its v at 2
  // * i + 1, as ReadFlow lays them out. A NaN is copied as it is.
  for (size_t i = 0; i < pixels; ++i) {
    truth.u[i] = flow.data()[2 * i];
    truth.v[i] = flow.data()[2 * i + 1];
  }
  return truth;
}

// Per block the endpoint error of a field (steps) against a flow (H x W x 2),
// and the means: (errors, mean endpoint error, mean angular error).
py::tuple EndpointErrors(py::array_t<int32_t, py::array::c_style | py::array::forcecast> x,
                         py::array_t<int32_t, py::array::c_style | py::array::forcecast> y,
                         py::array_t<int32_t, py::array::c_style | py::array::forcecast> dx,
                         py::array_t<int32_t, py::array::c_style | py::array::forcecast> dy,
                         int block, int direction, const std::string& precision,
                         py::array_t<float, py::array::c_style | py::array::forcecast> flow) {
  // Nothing is searched, so the range is 0. The parameters are here to pass on the block size, the
  // direction and the precision whose steps dx and dy count.
  const RunParameters p =
      CheckedParameters(block, 0, direction, 0.0f, false, SearchMethod::kExact, precision);
  const TrueFlow truth = FlowOfArray(flow);
  const size_t blocks = static_cast<size_t>(dx.size());
  std::vector<BlockVector> field(blocks);
  for (size_t k = 0; k < blocks; ++k) {
    field[k] = {x.data()[k], y.data()[k], dx.data()[k], dy.data()[k], 0};
    // A block may reach the flow's edge but not cross it: with a width of 64 and block 8, x = 56
    // passes and x = 57 is refused.
    if (field[k].x < 0 || field[k].y < 0 || field[k].x + block > truth.width ||
        field[k].y + block > truth.height)
      throw py::value_error("the field's blocks do not lie inside the flow's " +
                            std::to_string(truth.width) + " x " +
                            std::to_string(truth.height) + " pixels");
  }
  const TruthMeasure measure = MeasureAgainstTruth(truth, field, p);
  py::array_t<double> errors(static_cast<py::ssize_t>(blocks));
  std::copy(measure.endpointErrors.begin(), measure.endpointErrors.end(), errors.mutable_data());
  return py::make_tuple(errors, measure.meanEndpointError, measure.meanAngularError);
}

std::vector<std::string> MethodNames() {
  std::vector<std::string> names;
  for (const FieldMethod& method : FieldMethods()) names.push_back(method.name);
  return names;
}

}  // namespace

// The functions bound here are entered with the GIL held, and those with long work release it
// themselves. pybind11 turns py::value_error into ValueError, while error_already_set carries the
// Python exception that was set before the throw.
PYBIND11_MODULE(_quenby, m) {
  m.doc() = "Quenby's engine and pipeline over NumPy arrays (see the quenby package).";
  m.def("search_methods", &MethodNames, "Names of the search methods, for method=.");
  // Bound before field, so that pybind11 can show the class's Python name in field's signature.
  // Python code only creates the object and passes it on; no methods are bound.
  py::class_<CarriedSearcher>(m, "SearcherCarry",
                              "A heuristic's searcher carried over the pairs of one clip.")
      .def(py::init<>());
  // carry defaults to None, which reaches Field as a null pointer and means a pair searched on its
  // own.
  m.def("field", &Field, py::arg("image1"), py::arg("image2"), py::arg("block"),
        py::arg("range"), py::arg("direction"), py::arg("threshold"), py::arg("smooth"),
        py::arg("method"), py::arg("carry") = nullptr, py::arg("pair") = 0,
        py::arg("precision") = "full", py::arg("cost") = "sad",
        "(x, y, dx, dy, sad) of the whole blocks, int32 rows x columns; dx, dy in steps "
        "of the precision, sad the cost.");
  py::class_<HeldComparison>(m, "MethodComparison",
                             "The exact search and every heuristic on pairs (compare()).")
      .def(py::init<int, int, int, bool, const std::string&, const std::string&>(),
           py::arg("block"), py::arg("range"), py::arg("direction"), py::arg("smooth"),
           py::arg("precision") = "full", py::arg("cost") = "sad")
      .def("add_pair", &HeldComparison::AddPair, py::arg("image1"), py::arg("image2"),
           py::arg("pair"))
      .def("table", &HeldComparison::Table, py::arg("per_pair"))
      .def("set_truth", &HeldComparison::SetTruth, py::arg("flow"))
      .def_property_readonly("pair_count", &HeldComparison::PairCount);
  m.def("intensity", &Intensity, py::arg("image"),
        "The intensity plane of an image, packed H x W uint8.");
  m.def("predict", &Predict, py::arg("image1"), py::arg("image2"), py::arg("dx"),
        py::arg("dy"), py::arg("block"), py::arg("direction"), py::arg("precision") = "full",
        "(prediction, error, psnr) of a field (steps of the precision), packed H x W x 3.");
  m.def("psnr", &Psnr, py::arg("a"), py::arg("b"), "PSNR on intensity; -1 when equal.");
  m.def("exhaustive_field", &ExhaustiveField, py::arg("image1"), py::arg("image2"),
        py::arg("block"), py::arg("range"), py::arg("direction"), py::arg("precision") = "full",
        py::arg("cost") = "sad", "(dx, dy) of the plain exhaustive search, in steps.");
  m.def("export_pair", &ExportPair, py::arg("folder"), py::arg("image1"), py::arg("image2"),
        py::arg("name1"), py::arg("name2"), py::arg("block"), py::arg("range"),
        py::arg("direction"), py::arg("threshold"), py::arg("smooth"), py::arg("method"),
        py::arg("overwrite") = false, py::arg("precision") = "full", py::arg("cost") = "sad",
        "Writes quenby-batch --out's files for the pair; returns summary.json's text.");
  m.def("read_flow", &ReadFlow, py::arg("path"),
        "A .flo file as H x W x 2 float32 (u, v); unknown motion as NaN.");
  m.def("endpoint_errors", &EndpointErrors, py::arg("x"), py::arg("y"), py::arg("dx"),
        py::arg("dy"), py::arg("block"), py::arg("direction"), py::arg("precision"),
        py::arg("flow"), "(per-block endpoint errors, mean endpoint error, mean angular error).");
  m.def("engine_job_seconds", &EngineJobSeconds, py::arg("image1"), py::arg("image2"),
        py::arg("block"), py::arg("range"), py::arg("runs"),
        "Seconds of repeated engine jobs on packed planes (benchmark).");
  AddMediaBindings(m);
}
