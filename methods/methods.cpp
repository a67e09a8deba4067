#include "methods/methods.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "methods/block_visitor.h"

namespace {

// ---------------------------------------------------------------------------
// Point sets. Their order is the order of the checks.

constexpr Offset kSquare[] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr Offset kSmallDiamond[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
constexpr Offset kLargeDiamond[] = {{-2, 0}, {-1, -1}, {0, -2}, {1, -1},
                                    {2, 0},  {1, 1},   {0, 2},  {-1, 1}};
constexpr Offset kHexagon[] = {{-2, 0}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}, {2, 0}};
// The big hexagon without its first entry, (-4, -2), which the multi-hexagon
// stage does not use.
constexpr Offset kBigHexagonTail[] = {{-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {4, -2},
                                      {4, -1},  {4, 0},  {4, 1},  {4, 2},  {-2, 3},
                                      {0, 4},   {2, 3},  {-2, -3}, {0, -4}, {2, -3}};
// The rood's arms, scaled by the arm length.
constexpr Offset kRood[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

template <size_t N>
constexpr PointSet Set(const Offset (&offsets)[N]) {
  return {offsets, static_cast<int32_t>(N)};
}

constexpr PointSet S8 = Set(kSquare);
constexpr PointSet D4 = Set(kSmallDiamond);
constexpr PointSet D8 = Set(kLargeDiamond);
constexpr PointSet H6 = Set(kHexagon);
constexpr PointSet H16_TAIL = Set(kBigHexagonTail);
constexpr PointSet ROOD = Set(kRood);

// ---------------------------------------------------------------------------
// What a method may know about its block beyond the pixels.

struct BlockPlace {
  Point corner;
  int32_t column, row;    // in blocks
  int32_t columns, rows;  // of the grid
  int32_t range;
  const MethodVector* current;          // this pair's field, filled up to this block
  const MethodVector* previous;         // the last pair's field, or null
  const MethodVector* before_previous;  // the one before, or null

  int32_t Index(int32_t column_, int32_t row_) const { return row_ * columns + column_; }
  MethodVector Current(int32_t dc, int32_t dr) const { return current[Index(column + dc, row + dr)]; }
  MethodVector Previous(int32_t dc, int32_t dr) const {
    return previous ? previous[Index(column + dc, row + dr)] : MethodVector();
  }
  MethodVector BeforePrevious() const {
    return before_previous ? before_previous[Index(column, row)] : MethodVector();
  }
  bool Has(int32_t dc, int32_t dr) const {
    return column + dc >= 0 && column + dc < columns && row + dr >= 0 && row + dr < rows;
  }
  Point Displaced(MethodVector v) const { return {corner.x + v.dx, corner.y + v.dy}; }
};

// A short list of predicted vectors, in the order they are checked.
struct Predictors {
  MethodVector vectors[12];
  int32_t count = 0;
  void Add(MethodVector v) { vectors[count++] = v; }
};

int32_t MedianOfThree(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// (0, 0), then this pair's left, top and top-right (or, for umh, top-left at
// the end of a row) where those blocks exist.
Predictors SpatialPredictors(const BlockPlace& place, bool top_left_at_row_end) {
  Predictors p;
  p.Add({0, 0});
  if (place.Has(-1, 0)) p.Add(place.Current(-1, 0));
  if (place.Has(0, -1)) p.Add(place.Current(0, -1));
  if (place.Has(1, -1))
    p.Add(place.Current(1, -1));
  else if (top_left_at_row_end && place.Has(-1, -1))
    p.Add(place.Current(-1, -1));
  return p;
}

// The median of the neighbours when all three are there, of (0, 0) and the
// two that are when two are, the one when one is, else (0, 0).
MethodVector MedianPredictor(const Predictors& spatial) {
  const MethodVector* v = spatial.vectors;
  switch (spatial.count) {
    case 4:
      return {MedianOfThree(v[1].dx, v[2].dx, v[3].dx), MedianOfThree(v[1].dy, v[2].dy, v[3].dy)};
    case 3:
      return {MedianOfThree(v[0].dx, v[1].dx, v[2].dx), MedianOfThree(v[0].dy, v[1].dy, v[2].dy)};
    case 2: return v[1];
    default: return {0, 0};
  }
}

void CheckAll(BlockVisitor& visit, const BlockPlace& place, const Predictors& predictors) {
  for (int32_t i = 0; i < predictors.count; ++i)
    visit.Check(place.Displaced(predictors.vectors[i]));
}

// tss halves its step from round(R / 2).
int32_t HalfRange(int32_t range) { return (range + 1) / 2; }

// ---------------------------------------------------------------------------
// The methods. Each gets its visitor started as its entry below says and
// leaves its match as the visitor's best.

void Esa(BlockVisitor& visit, const BlockPlace&) {
  if (visit.Perfect()) return;
  const Window& w = visit.window();
  for (int32_t v = w.y_min; v <= w.y_max; ++v)
    for (int32_t u = w.x_min; u <= w.x_max; ++u) visit.Check({u, v});
}

// Rounds of `set` with a step that halves after every round (halve_always)
// or only after a round that leaves the best in place, until it reaches 0.
void ShrinkingRounds(BlockVisitor& visit, int32_t step, const PointSet& set, bool halve_always) {
  do {
    const Point centre = visit.best();
    visit.Around(centre, step, set);
    if (halve_always || visit.best() == centre) step /= 2;
  } while (step > 0);
}

void Tss(BlockVisitor& visit, const BlockPlace& place) {
  if (visit.Perfect()) return;
  ShrinkingRounds(visit, HalfRange(place.range), S8, true);
}

void Tdls(BlockVisitor& visit, const BlockPlace& place) {
  if (visit.Perfect()) return;
  ShrinkingRounds(visit, HalfRange(place.range), D4, false);
}

void Fss(BlockVisitor& visit, const BlockPlace&) {
  if (visit.Perfect()) return;
  ShrinkingRounds(visit, 2, S8, false);
}

void Ntss(BlockVisitor& visit, const BlockPlace& place) {
  if (visit.Perfect()) return;
  int32_t step = HalfRange(place.range);
  const Point centre = visit.best();
  visit.Around(centre, step, S8);
  visit.Around(centre, 1, S8);
  const Point moved = visit.best();
  if (moved == centre) return;
  if (std::abs(moved.x - centre.x) <= 1 && std::abs(moved.y - centre.y) <= 1) {
    visit.Around(moved, 1, S8);
    return;
  }
  step /= 2;
  if (step > 0) ShrinkingRounds(visit, step, S8, true);
}

void Ds(BlockVisitor& visit, const BlockPlace&) {
  if (visit.Perfect()) return;
  visit.AroundUntilStill(D8);
  visit.Around(visit.best(), 1, D4);
}

void Hexbs(BlockVisitor& visit, const BlockPlace&) {
  if (visit.Perfect()) return;
  visit.AroundUntilStill(H6);
  visit.Around(visit.best(), 1, D4);
}

// The median of this pair's neighbours; (0, 0) and those neighbours; then
// the last pair's co-located vector, that vector plus its change from the
// pair before (the accelerator), and the last pair's four neighbours.
void Epzs(BlockVisitor& visit, const BlockPlace& place) {
  Predictors predictors = SpatialPredictors(place, false);
  const MethodVector median = MedianPredictor(predictors);
  const MethodVector last = place.Previous(0, 0);
  const MethodVector before = place.BeforePrevious();
  predictors.Add(last);
  predictors.Add({2 * last.dx - before.dx, 2 * last.dy - before.dy});
  constexpr Offset kNeighbours[] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  for (const Offset& n : kNeighbours)
    if (place.Has(n.dx, n.dy)) predictors.Add(place.Previous(n.dx, n.dy));
  visit.Check(place.Displaced(median));
  CheckAll(visit, place, predictors);
  visit.AroundUntilStill(D4);
}

// The uneven cross: far along the row, half as far along the column.
void UnevenCross(BlockVisitor& visit, int32_t range) {
  const Point c = visit.best();
  visit.NextRound();
  for (int32_t d = 1; d <= range; d += 2) {
    visit.Check({c.x - d, c.y});
    visit.Check({c.x + d, c.y});
    if (d <= range / 2) {
      visit.Check({c.x, c.y - d});
      visit.Check({c.x, c.y + d});
    }
  }
}

// The square of side 2 * radius + 1 around the best, in raster order. Its
// rows and right edge stay where the square began, but each row starts
// `radius` left of the best as that row begins: the filter's vectors need it.
void FullSquare(BlockVisitor& visit, int32_t radius) {
  const Point c = visit.best();
  visit.NextRound();
  for (int32_t v = c.y - radius; v <= c.y + radius; ++v)
    for (int32_t u = std::max(visit.window().x_min, visit.best().x - radius); u <= c.x + radius;
         ++u)
      visit.Check({u, v});
}

void Umh(BlockVisitor& visit, const BlockPlace& place) {
  const Predictors predictors = SpatialPredictors(place, true);
  visit.Check(place.Displaced(MedianPredictor(predictors)));
  CheckAll(visit, place, predictors);
  UnevenCross(visit, place.range);
  FullSquare(visit, 2);
  const Point centre = visit.best();
  for (int32_t d = 1; d <= place.range / 4; ++d) visit.Around(centre, d, H16_TAIL);
  visit.AroundUntilStill(H6);
  visit.Around(visit.best(), 1, D4);
}

void Arps(BlockVisitor& visit, const BlockPlace& place) {
  if (visit.Perfect()) return;
  const MethodVector predicted = place.Has(-1, 0) ? place.Current(-1, 0) : MethodVector();
  const int32_t arm = std::max(std::abs(predicted.dx), std::abs(predicted.dy));
  visit.Around(place.corner, arm == 0 ? 2 : arm, ROOD);
  visit.Check(place.Displaced(predicted));
  visit.AroundUntilStill(D4);
}

// Simple and efficient three-step search: tss's halving steps, but each round
// guesses the quadrant of the match from two checks, one step right and one
// down, assuming the cost falls towards the match, and then checks only that
// quadrant's corners: 3 to 5 checks a round instead of 8.
void Se3ss(BlockVisitor& visit, const BlockPlace& place) {
  if (visit.Perfect()) return;
  for (int32_t step = HalfRange(place.range); step > 0; step /= 2) {
    const Point c = visit.best();
    const int64_t centre = visit.best_cost64();
    visit.NextRound();
    // A point outside the window costs the most, so its side is never taken.
    const int32_t h = visit.CheckedCost({c.x + step, c.y}) <= centre ? 1 : -1;
    const int32_t v = visit.CheckedCost({c.x, c.y + step}) <= centre ? 1 : -1;
    if (h < 0) visit.Check({c.x - step, c.y});
    if (v < 0) visit.Check({c.x, c.y - step});
    visit.Check({c.x + h * step, c.y + v * step});
  }
}

typedef void MethodFunction(BlockVisitor&, const BlockPlace&);

// How a method's visitor starts: at the co-located block with its cost, or
// (the predictive methods) with no best at all, so that no cost is computed
// before the predictors'.
enum class Start { kColocated, kEmpty };

struct MethodEntry {
  SearchMethod method;
  const char* name;
  MethodFunction* search;
  Start start;
  const char* title;  // the method's name in full
};

const MethodEntry kMethods[] = {
    {SearchMethod::kExact, "exact", nullptr, Start::kColocated,
     "the exact search (block sum pyramids; equal to an exhaustive search)"},
    {SearchMethod::kEsa, "esa", Esa, Start::kColocated, "exhaustive search"},
    {SearchMethod::kTss, "tss", Tss, Start::kColocated, "three-step search"},
    {SearchMethod::kTdls, "tdls", Tdls, Start::kColocated, "2-D logarithmic search"},
    {SearchMethod::kNtss, "ntss", Ntss, Start::kColocated, "new three-step search"},
    {SearchMethod::kFss, "fss", Fss, Start::kColocated, "four-step search"},
    {SearchMethod::kDs, "ds", Ds, Start::kColocated, "diamond search"},
    {SearchMethod::kHexbs, "hexbs", Hexbs, Start::kColocated, "hexagon-based search"},
    {SearchMethod::kEpzs, "epzs", Epzs, Start::kEmpty, "enhanced predictive zonal search"},
    {SearchMethod::kUmh, "umh", Umh, Start::kEmpty, "uneven multi-hexagon search"},
    {SearchMethod::kArps, "arps", Arps, Start::kColocated, "adaptive rood pattern search"},
    {SearchMethod::kSe3ss, "se3ss", Se3ss, Start::kColocated,
     "simple and efficient three-step search"},
};

const MethodEntry& Entry(SearchMethod method) {
  for (const MethodEntry& entry : kMethods)
    if (entry.method == method) return entry;
  return kMethods[0];
}

// Room the pixel-error kernel may read past the plane's last pixel.
constexpr size_t kPlanePadding = 64;

}  // namespace

const char* SearchMethodName(SearchMethod method) { return Entry(method).name; }

const char* SearchMethodTitle(SearchMethod method) { return Entry(method).title; }

bool ParseSearchMethod(const std::string& name, SearchMethod& method) {
  for (const MethodEntry& entry : kMethods)
    if (name == entry.name) {
      method = entry.method;
      return true;
    }
  return false;
}

const std::vector<SearchMethod>& HeuristicMethods() {
  static const std::vector<SearchMethod> methods = [] {
    std::vector<SearchMethod> all;
    for (const MethodEntry& entry : kMethods)
      if (entry.search != nullptr) all.push_back(entry.method);
    return all;
  }();
  return methods;
}

std::string SearchMethodNames() {
  std::string names;
  for (const MethodEntry& entry : kMethods) names += std::string(names.empty() ? "" : ", ") + entry.name;
  return names;
}

MethodSearcher::MethodSearcher(SearchMethod method, int32_t block, int32_t range,
                               quenby::Cost cost)
    : method_(method), block_(block), range_(range), cost_(cost),
      block_pixels_(static_cast<size_t>(block) * block) {}

void MethodSearcher::Forget() {
  previous_.clear();
  before_previous_.clear();
}

const MethodField& MethodSearcher::Search(const uint8_t* blocks, const uint8_t* searched,
                                          int32_t width, int32_t height, int32_t traced_block) {
  if (width != width_ || height != height_) Forget();
  width_ = width;
  height_ = height;
  const int32_t columns = width / block_;
  const int32_t rows = height / block_;
  const size_t count = static_cast<size_t>(columns) * static_cast<size_t>(rows);
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);

  padded_.resize(plane + kPlanePadding);
  std::memcpy(padded_.data(), searched, plane);
  field_.vectors.assign(count, MethodVector());
  field_.sads.assign(count, 0);
  field_.checks.assign(count, 0);
  trace_.clear();

  const BlockCost cost{&quenby::active_search_kernels(), block_pixels_.data(), padded_.data(),
                       static_cast<size_t>(width), block_, cost_};
  const MethodEntry& entry = Entry(method_);
  BlockPlace place{{0, 0}, 0, 0, columns, rows, range_, field_.vectors.data(),
                   previous_.size() == count ? previous_.data() : nullptr,
                   before_previous_.size() == count ? before_previous_.data() : nullptr};
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < columns; ++column) {
      const int32_t x = column * block_;
      const int32_t y = row * block_;
      for (int32_t m = 0; m < block_; ++m)
        std::memcpy(block_pixels_.data() + static_cast<size_t>(m) * block_,
                    blocks + static_cast<size_t>(y + m) * width + x, block_);
      const Window window{std::max(0, x - range_), std::min(x + range_, width - block_),
                          std::max(0, y - range_), std::min(y + range_, height - block_)};
      const int32_t index = row * columns + column;
      BlockVisitor visit(cost, window, index == traced_block ? &trace_ : nullptr);
      place.corner = {x, y};
      place.column = column;
      place.row = row;
      if (entry.start == Start::kEmpty)
        visit.StartEmpty(place.corner);
      else
        visit.StartAt(place.corner);
      if (entry.search != nullptr) entry.search(visit, place);
      field_.vectors[index] = {visit.best().x - x, visit.best().y - y};
      field_.sads[index] = visit.best_cost();
      field_.checks[index] = visit.checks();
    }
  }
  before_previous_.swap(previous_);
  previous_ = field_.vectors;
  return field_;
}
