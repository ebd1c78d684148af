#include "Plot.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "PlotCanvas.h"
#include "framework/Codepage.h"
#include "framework/Time.h"

namespace {

// Buckets a series keeps before pairs of them are merged: more than any
// chart has pixel columns.
constexpr size_t kMaxBuckets = 8192;
// Value axes side by side at most; more groups of like range share axes.
constexpr size_t kMaxAxes = 6;

const CRgb kPalette[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17}, {1.00, 0.50, 0.05},
                         {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
                         {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}};
constexpr size_t kColors = sizeof kPalette / sizeof kPalette[0];
const CRgb kInk{0.1, 0.1, 0.1}, kMuted{0.4, 0.4, 0.4}, kGrid{0.9, 0.9, 0.9}, kFrame{0.35, 0.35, 0.35},
    kLaneRule{0.8, 0.8, 0.8};

const CRgb& ColorOf(size_t i) { return kPalette[i % kColors]; }

double ToNumber(const CViewRecord& r) {
  if (r.nType == kTagBool) return r.value == "ON" ? 1.0 : 0.0;
  double v = 0;
  const auto res = std::from_chars(r.value.data(), r.value.data() + r.value.size(), v);
  if (res.ec != std::errc()) return std::nan("");
  return v;
}

std::string Utf8(std::string_view cp936) { return fw::Cp936ToUtf8(cp936); }

// The zone's name as the user set it: TZ ("Europe/Berlin", ":Asia/Shanghai",
// "/usr/share/zoneinfo/UTC" => "UTC"), else the system's /etc/timezone; ""
// when neither names one.
std::string ZoneName() {
  const char* tz = std::getenv("TZ");
  std::string name = tz ? tz : "";
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  const size_t z = name.find("zoneinfo/");
  if (z != std::string::npos) name.erase(0, z + 9);
  if (!tz) {
    std::ifstream in("/etc/timezone");
    std::getline(in, name);
  }
  // Zone names are ASCII; anything else is no name the chart can show.
  for (char c : name)
    if (c < 0x20 || c > 0x7E) return "";
  return name;
}

// "CET, UTC+01:00"
std::string ZoneAt(int64_t t) {
  struct tm tm {};
  if (!CTime(t).GetLocalTm(&tm)) return "";
  const long off = tm.tm_gmtoff;
  char text[96];
  std::snprintf(text, sizeof text, "%s, UTC%c%02ld:%02ld", tm.tm_zone ? tm.tm_zone : "", off < 0 ? '-' : '+',
                std::labs(off) / 3600, std::labs(off) / 60 % 60);
  return text;
}

// "Europe/Berlin (CET, UTC+01:00 and CEST, UTC+02:00)" where the range
// has both: each offset in the order the range meets it.
std::string ZoneTitle(int64_t lo, int64_t hi) {
  std::vector<std::string> zones;
  for (int i = 0; i <= 64; ++i) {
    const std::string z = ZoneAt(lo + (hi - lo) / 64 * i + (i == 64 ? (hi - lo) % 64 : 0));
    if (std::find(zones.begin(), zones.end(), z) == zones.end()) zones.push_back(z);
  }
  std::string all;
  for (const std::string& z : zones) all += (all.empty() ? "" : " and ") + z;
  const std::string name = ZoneName();
  return name.empty() ? all : name + " (" + all + ")";
}

// The text cut, with an ellipsis, to maxWidth; whole characters only.
// (UTF-8 written as bytes: this file's literals are turned into code page
// 936.)
const char kEllipsis[] = "\xE2\x80\xA6";
std::string Fit(const CPlotCanvas& c, const std::string& utf8, double size, double maxWidth) {
  if (c.TextWidth(utf8, size) <= maxWidth) return utf8;
  std::string s = utf8;
  while (!s.empty()) {
    size_t n = s.size() - 1;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    if (c.TextWidth(s + kEllipsis, size) <= maxWidth) return s + kEllipsis;
  }
  return "";
}

}  // namespace

// ---- collecting ----

int64_t CTrendPlot::Series::TypicalGap() const {
  // Finds the class that holds the median gap and returns its lower bound: with 3 gaps of 1 s and
  // 5 of 8 to 15 s, half of the 8 is reached at gaps[3], which gives 8. A few long silences barely
  // move it. Without gaps the answer is 1.
  int64_t total = 0;
  for (int64_t n : gaps) total += n;
  int64_t seen = 0;
  for (int i = 0; i < 64; ++i) {
    seen += gaps[i];
    if (2 * seen >= total && total > 0) return int64_t{1} << i;
  }
  return 1;
}

void CTrendPlot::Series::Add(int64_t t, double v, std::string_view text) {
  if (tPrev != INT64_MIN && t > tPrev) {
    int bits = 0;
    for (int64_t d = t - tPrev; d > 1 && bits < 63; d >>= 1) ++bits;
    ++gaps[bits];
  }
  tPrev = t;
  const int64_t slot = t >= 0 ? t / nSpan : -((-t + nSpan - 1) / nSpan);
  if (!buckets.empty()) {
    Bucket& b = buckets.back();
    const int64_t bslot = b.tFirst >= 0 ? b.tFirst / nSpan : -((-b.tFirst + nSpan - 1) / nSpan);
    if (bslot == slot) {
      b.tLast = t;
      b.last = v;
      b.lo = std::min(b.lo, v);
      b.hi = std::max(b.hi, v);
      b.sum += v;
      ++b.n;
      return;
    }
  }
  buckets.push_back(Bucket{t, t, v, v, v, v, v, 1, kind == kString ? std::string(text.substr(0, 40)) : std::string()});
  if (buckets.size() <= kMaxBuckets) return;
  // Twice as long a bucket: neighbours that now share one are merged.
  nSpan *= 2;
  std::vector<Bucket> merged;
  merged.reserve(buckets.size() / 2 + 1);
  for (Bucket& b : buckets) {
    if (!merged.empty() && merged.back().tFirst / nSpan == b.tFirst / nSpan) {
      Bucket& m = merged.back();
      m.tLast = b.tLast;
      m.last = b.last;
      m.lo = std::min(m.lo, b.lo);
      m.hi = std::max(m.hi, b.hi);
      m.sum += b.sum;
      m.n += b.n;
    } else {
      merged.push_back(std::move(b));
    }
  }
  buckets = std::move(merged);
}

CTrendPlot::CTrendPlot() = default;
CTrendPlot::~CTrendPlot() = default;

CTrendPlot::Series& CTrendPlot::SeriesOf(const CViewRecord& rec) {
  if (m_nLast < m_series.size() && m_series[m_nLast]->tag == rec.tag) return *m_series[m_nLast];
  for (size_t i = 0; i < m_series.size(); ++i) {
    if (m_series[i]->tag == rec.tag) {
      m_nLast = i;
      return *m_series[i];
    }
  }
  auto s = std::make_unique<Series>();
  s->tag.assign(rec.tag);
  s->kind = rec.nType == kTagBool ? Series::kBool : rec.nType == kTagString ? Series::kString : Series::kNumber;
  m_series.push_back(std::move(s));
  m_nLast = m_series.size() - 1;
  return *m_series.back();
}

void CTrendPlot::Add(const CViewRecord& rec) {
  if (rec.nType < 1 || rec.nType > 4) return;
  Series& s = SeriesOf(rec);
  // A tag is drawn as the type it first came with.
  if (s.kind == Series::kString) {
    s.Add(rec.t, 0, rec.nType == kTagString ? rec.value : std::string_view());
    return;
  }
  if ((s.kind == Series::kBool) != (rec.nType == kTagBool) || rec.nType == kTagString) return;
  const double v = ToNumber(rec);
  if (std::isfinite(v)) s.Add(rec.t, v, {});
}

// ---- drawing ----

namespace {

using Series = CTrendPlot::Series;

// A value axis and the tags drawn on it, with where it stands.
struct Axis {
  std::vector<size_t> series;  // indices into the series
  CValueAxis scale;
  double top = 0, bottom = 0;  // of its pane (all the same without panes)
  bool bRight = false;
  double x = 0;      // of its line
  double width = 0;  // of its labels and title
  double Y(double v) const { return bottom - (bottom - top) * (v - scale.lo) / (scale.hi - scale.lo); }
};

constexpr double kTickFont = 11, kAxisTitleFont = 11, kLegendFont = 12, kTitleFont = 14;

class CChart {
 public:
  CChart(CPlotCanvas& c, const std::vector<std::unique_ptr<Series>>& series, int64_t lo, int64_t hi, double w, double h)
      : m_c(c), m_series(series), m_lo(lo), m_hi(hi), m_w(w), m_h(h) {}

  void Draw(const CPlotSettings& ps);

 private:
  double Legend(double y);
  void Layout(bool bPanes, double top, double bottom, double minLeft);
  void TimeAxis(double top, double bottom);
  void ValueAxis(const Axis& a);
  void Number(const Series& s, const CRgb& color, const Axis& a);
  void Bool(const Series& s, const CRgb& color, double laneTop, double laneH);
  void String(const Series& s, const CRgb& color, double laneTop, double laneH);

  double X(int64_t t) const {
    return m_left + (m_right - m_left) * static_cast<double>(t - m_lo) / static_cast<double>(m_hi - m_lo);
  }
  int Columns() const { return std::max(1, static_cast<int>(m_right - m_left)); }
  double SecondsPerPixel() const { return static_cast<double>(m_hi - m_lo) / (m_right - m_left); }
  // A line breaks where the tag was silent for much longer than usual.
  int64_t Gap(const Series& s) const {
    return std::max<int64_t>(10 * s.TypicalGap(), static_cast<int64_t>(3 * SecondsPerPixel()) + 1);
  }
  std::vector<CPlotColumn> ColumnsOf(const Series& s) const {
    return ReduceToColumns(s.buckets, m_lo, m_hi, Columns());
  }

  CPlotCanvas& m_c;
  const std::vector<std::unique_ptr<Series>>& m_series;
  int64_t m_lo, m_hi;
  double m_w, m_h;
  double m_left = 70, m_right = 0;
  std::vector<Axis> m_axes;
  bool m_bPanes = false;
};

void CChart::Draw(const CPlotSettings& ps) {
  const std::string title = Utf8(fw::LocaleToCp936(ps.strPrefix).view()) + "   " +
                            CTime(m_lo).Format("%Y-%m-%d %H:%M:%S").str() + " \xE2\x80\x93 " +
                            CTime(m_hi).Format("%Y-%m-%d %H:%M:%S").str() + "   " + ZoneTitle(m_lo, m_hi);
  m_c.SetColor(kInk);
  m_c.Text(Fit(m_c, title, kTitleFont, m_w - 20), m_w / 2, 22, kTitleFont, 0.5);

  const double top = Legend(46) + 16;
  const double bottom = m_h - 46;
  std::vector<size_t> lanes;
  bool bNumbers = false;
  for (size_t i = 0; i < m_series.size(); ++i) {
    if (m_series[i]->kind == Series::kNumber)
      bNumbers = true;
    else
      lanes.push_back(i);
  }
  // Lanes under the numbers, each high enough for its labels; they take at
  // most half the height when numbers are there too.
  double laneH = 0;
  if (!lanes.empty()) {
    laneH = (bottom - top) / static_cast<double>(lanes.size());
    if (bNumbers) laneH = std::min(30.0, laneH / 2);
  }
  const double numBottom = bottom - laneH * static_cast<double>(lanes.size());
  const double laneFont = std::min(11.0, std::min(laneH, 60.0) * 0.45);
  double laneMargin = 0;
  for (size_t i : lanes) laneMargin = std::max(laneMargin, m_c.TextWidth(Utf8(m_series[i]->tag), laneFont) + 36);
  Layout(ps.bPanes, top, numBottom, std::min(laneMargin, m_w / 4));

  TimeAxis(top, bottom);
  for (const Axis& a : m_axes) ValueAxis(a);
  for (const Axis& a : m_axes) {
    m_c.Clip(m_left, a.top, m_right - m_left, a.bottom - a.top);
    for (size_t i : a.series) Number(*m_series[i], ColorOf(i), a);
    m_c.ClipOff();
  }
  for (size_t k = 0; k < lanes.size(); ++k) {
    const double slotTop = numBottom + laneH * static_cast<double>(k);
    const Series& s = *m_series[lanes[k]];
    m_c.SetColor(kLaneRule);
    m_c.SetLineWidth(1);
    if (k > 0 || bNumbers) m_c.Line(m_left, slotTop, m_right, slotTop);
    // Without numbers lanes share the whole height; what they draw keeps
    // the height of a lane, in the middle of its share.
    const double h = std::min(laneH, 60.0);
    const double laneTop = slotTop + (laneH - h) / 2;
    // The lane's name in the margin, beside the ON/OFF of a boolean.
    const double nameEnd = m_left - (s.kind == Series::kBool ? 30 : 6);
    m_c.SetColor(ColorOf(lanes[k]));
    m_c.Text(Fit(m_c, Utf8(s.tag), laneFont, nameEnd - 4), nameEnd, laneTop + h / 2 + laneFont * 0.35, laneFont, 1);
    if (s.kind == Series::kBool) {
      const double small = std::min(9.0, h * 0.3);
      m_c.SetColor(kMuted);
      m_c.Text("ON", m_left - 4, laneTop + h * 0.2 + small * 0.35, small, 1);
      m_c.Text("OFF", m_left - 4, laneTop + h * 0.85 + small * 0.35, small, 1);
    }
    m_c.Clip(m_left, laneTop, m_right - m_left, h);
    if (s.kind == Series::kBool)
      Bool(s, ColorOf(lanes[k]), laneTop, h);
    else
      String(s, ColorOf(lanes[k]), laneTop, h);
    m_c.ClipOff();
  }
  m_c.SetColor(kFrame);
  m_c.SetLineWidth(1);
  if (m_bPanes && !m_axes.empty()) {
    for (const Axis& a : m_axes) m_c.Rect(m_left, a.top, m_right - m_left, a.bottom - a.top, false);
    if (!lanes.empty()) m_c.Rect(m_left, numBottom, m_right - m_left, bottom - numBottom, false);
  } else {
    m_c.Rect(m_left, top, m_right - m_left, bottom - top, false);
  }
}

// Rows of a swatch and a tag's name under the title; returns the last row's
// baseline.
double CChart::Legend(double y) {
  double x = 70;
  for (size_t i = 0; i < m_series.size(); ++i) {
    const std::string name = Fit(m_c, Utf8(m_series[i]->tag), kLegendFont, m_w - 130);
    const double w = 22 + m_c.TextWidth(name, kLegendFont) + 18;
    if (x + w > m_w - 20 && x > 70) {
      x = 70;
      y += 18;
    }
    m_c.SetColor(ColorOf(i));
    m_c.Rect(x, y - 9, 16, 10, true);
    m_c.SetColor(kInk);
    m_c.Text(name, x + 22, y, kLegendFont);
    x += w;
  }
  return y;
}

// Groups the numbers by range into axes (or panes), scales them and sets
// the plot area's sides from the axes' widths.
void CChart::Layout(bool bPanes, double top, double bottom, double minLeft) {
  std::vector<size_t> numbers;
  std::vector<CValueRange> ranges;
  for (size_t i = 0; i < m_series.size(); ++i) {
    const Series& s = *m_series[i];
    if (s.kind != Series::kNumber) continue;
    CValueRange r{INFINITY, -INFINITY};
    for (const CPlotBucket& b : s.buckets) {
      if (b.tLast < m_lo || b.tFirst > m_hi) continue;
      r.lo = std::min(r.lo, b.lo);
      r.hi = std::max(r.hi, b.hi);
    }
    if (!std::isfinite(r.lo)) continue;
    numbers.push_back(i);
    ranges.push_back(r);
  }
  m_left = std::max(70.0, minLeft);
  m_right = m_w - 20;
  if (numbers.empty()) return;
  // Panes lower than about 60 pixels show no shape: fewer panes then, of
  // groups merged as for axes.
  const size_t nMaxPanes = std::max<size_t>(1, static_cast<size_t>((bottom - top) / 60));
  const auto groups = GroupByRange(ranges, bPanes ? nMaxPanes : kMaxAxes);
  for (int pass = 0; pass < 2; ++pass) {
    m_bPanes = bPanes;
    m_axes.clear();
    const double gap = 10;
    const double n = static_cast<double>(groups.size());
    const double paneH = bPanes ? (bottom - top - gap * (n - 1)) / n : bottom - top;
    double leftSum = 0, rightSum = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      Axis a;
      CValueRange r{INFINITY, -INFINITY};
      for (size_t k : groups[g]) {
        a.series.push_back(numbers[k]);
        r.lo = std::min(r.lo, ranges[k].lo);
        r.hi = std::max(r.hi, ranges[k].hi);
      }
      a.top = bPanes ? top + static_cast<double>(g) * (paneH + gap) : top;
      a.bottom = a.top + paneH;
      // Labels stand at least 16 pixels apart.
      a.scale = MakeValueAxis(r, std::max(2, static_cast<int>(paneH / 45)), static_cast<int>(paneH / 16) + 1);
      double labels = 0;
      for (double v : a.scale.ticks)
        labels = std::max(labels, m_c.TextWidth(ValueLabel(v, a.scale.nDecimals), kTickFont));
      a.width = labels + 6 + 4 + kAxisTitleFont + 8;
      a.bRight = !bPanes && g % 2 == 1;
      if (bPanes)
        leftSum = std::max(leftSum, a.width);
      else
        (a.bRight ? rightSum : leftSum) += a.width;
      m_axes.push_back(std::move(a));
    }
    m_left = std::max({70.0, minLeft, leftSum});
    m_right = m_w - std::max(20.0, rightSum);
    // Axes that leave the data less than half the width stack as panes.
    if (bPanes || m_right - m_left >= m_w / 2) break;
    bPanes = true;
  }
  double leftAt = m_left, rightAt = m_right;
  for (Axis& a : m_axes) {
    if (m_bPanes) {
      a.x = m_left;
    } else if (a.bRight) {
      a.x = rightAt;
      rightAt += a.width;
    } else {
      a.x = leftAt;
      leftAt -= a.width;
    }
  }
}

void CChart::TimeAxis(double top, double bottom) {
  const std::vector<CTimeTick> ticks = TimeTicks(m_lo, m_hi, (m_right - m_left) / static_cast<double>(m_hi - m_lo));
  // Horizontal rules of the first axis of each pane.
  m_c.SetLineWidth(1);
  m_c.SetColor(kGrid);
  for (const Axis& a : m_axes) {
    if (!m_bPanes && &a != &m_axes.front()) break;
    for (double v : a.scale.ticks) m_c.Line(m_left, a.Y(v), m_right, a.Y(v));
  }
  for (const CTimeTick& t : ticks) {
    const double tx = X(t.t);
    m_c.SetColor(kGrid);
    m_c.Line(tx, top, tx, bottom);
    m_c.SetColor(kInk);
    m_c.Line(tx, bottom, tx, bottom + 4);
    // A label at either edge of the chart stays whole.
    auto place = [&](const std::string& text, double y, double size) {
      const double half = m_c.TextWidth(text, size) / 2;
      const double x = std::clamp(tx, half + 2, m_w - half - 2);
      m_c.Text(text, x, y, size, 0.5);
    };
    place(t.label, bottom + 17, kTickFont);
    if (!t.below.empty()) place(t.below, bottom + 31, 10);
  }
}

void CChart::ValueAxis(const Axis& a) {
  const CRgb& color = a.series.size() == 1 ? ColorOf(a.series[0]) : kInk;
  const double dir = a.bRight ? 1 : -1;
  m_c.SetLineWidth(1);
  m_c.SetColor(color);
  m_c.Line(a.x, a.top, a.x, a.bottom);
  for (double v : a.scale.ticks) {
    const double y = a.Y(v);
    m_c.Line(a.x, y, a.x + 4 * dir, y);
    m_c.Text(ValueLabel(v, a.scale.nDecimals), a.x + 6 * dir, y + 4, kTickFont, a.bRight ? 0 : 1);
  }
  // The title: the names of the axis's tags, each in its colour, reading
  // upwards along the outer edge.
  const double baseline = a.bRight ? a.x + a.width - 4 : a.x - a.width + kAxisTitleFont + 2;
  const double mid = (a.top + a.bottom) / 2, room = a.bottom - a.top - 4;
  std::vector<std::string> names;
  double total = 0;
  for (size_t k = 0; k < a.series.size(); ++k) {
    names.push_back(Utf8(m_series[a.series[k]]->tag) + (k + 1 < a.series.size() ? ", " : ""));
    total += m_c.TextWidth(names.back(), kAxisTitleFont);
  }
  if (total > room) {
    std::string all;
    for (const std::string& n : names) all += n;
    const std::string shown = Fit(m_c, all, kAxisTitleFont, room);
    // An ellipsis alone names nothing.
    if (shown.size() <= sizeof kEllipsis - 1) return;
    m_c.SetColor(color);
    m_c.Text(shown, baseline, mid, kAxisTitleFont, 0.5, true);
    return;
  }
  double y = mid + total / 2;
  for (size_t k = 0; k < names.size(); ++k) {
    m_c.SetColor(ColorOf(a.series[k]));
    m_c.Text(names[k], baseline, y, kAxisTitleFont, 0, true);
    y -= m_c.TextWidth(names[k], kAxisTitleFont);
  }
}

// Per pixel column: from the first value through the extremes to the last,
// joined to the next column unless the tag fell silent in between.
void CChart::Number(const Series& s, const CRgb& color, const Axis& a) {
  const int64_t gap = Gap(s);
  m_c.SetColor(color);
  m_c.SetLineWidth(1.5);
  std::vector<CPoint> run;
  auto flush = [&] {
    // A point alone still shows.
    if (run.size() == 1) run = {{run[0].x - 0.75, run[0].y}, {run[0].x + 0.75, run[0].y}};
    m_c.Polyline(run);
    run.clear();
  };
  const CPlotColumn* prev = nullptr;
  const std::vector<CPlotColumn> columns = ColumnsOf(s);
  for (const CPlotColumn& col : columns) {
    if (prev && col.tFirst - prev->tLast > gap) flush();
    const double x = m_left + col.x + 0.5;
    run.push_back({x, a.Y(col.first)});
    if (col.lo != col.hi) {
      const bool bRising = col.last >= col.first;
      run.push_back({x, a.Y(bRising ? col.lo : col.hi)});
      run.push_back({x, a.Y(bRising ? col.hi : col.lo)});
      run.push_back({x, a.Y(col.last)});
    }
    prev = &col;
  }
  if (!run.empty()) flush();
}

// The share of ON per pixel column as a filled band, its top edge drawn: a
// step where the tag changes seldom, its duty where it changes more often
// than pixels can show.
void CChart::Bool(const Series& s, const CRgb& color, double laneTop, double laneH) {
  const double yOn = laneTop + laneH * 0.2, yOff = laneTop + laneH * 0.85;
  const int64_t gap = Gap(s);
  std::vector<CPoint> edge;
  auto flush = [&] {
    if (edge.empty()) return;
    std::vector<CPoint> area = edge;
    area.push_back({edge.back().x, yOff});
    area.push_back({edge.front().x, yOff});
    m_c.SetColor(color, 0.25);
    m_c.Polygon(area);
    m_c.SetColor(color);
    m_c.SetLineWidth(1.5);
    m_c.Polyline(edge);
    edge.clear();
  };
  auto y = [&](double share) { return yOff + (yOn - yOff) * share; };
  const CPlotColumn* prev = nullptr;
  const std::vector<CPlotColumn> columns = ColumnsOf(s);
  for (const CPlotColumn& col : columns) {
    const double x = m_left + col.x;
    if (prev && col.tFirst - prev->tLast > gap) {
      flush();
    } else if (prev && col.x > prev->x + 1) {
      // The last value holds until this record.
      edge.push_back({m_left + prev->x + 1, y(prev->last)});
      edge.push_back({x, y(prev->last)});
    }
    const double share = col.n > 0 ? col.sum / static_cast<double>(col.n) : col.last;
    edge.push_back({x, y(share)});
    edge.push_back({x + 1, y(share)});
    prev = &col;
  }
  flush();
}

// A rule where records come, a mark where the value changes, and the new
// value after the mark when there is room; a label that would pass the
// right edge ends at it instead.
void CChart::String(const Series& s, const CRgb& color, double laneTop, double laneH) {
  const int64_t gap = Gap(s);
  const double size = std::min(11.0, laneH * 0.42);
  const double rule = laneTop + laneH * 0.3;
  const CPlotColumn* prev = nullptr;
  const std::string* shown = nullptr;
  double runStart = 0, lastLabelEnd = -1e9;
  const std::vector<CPlotColumn> columns = ColumnsOf(s);
  m_c.SetLineWidth(1.5);
  for (const CPlotColumn& col : columns) {
    const double x = m_left + col.x + 0.5;
    if (!prev || col.tFirst - prev->tLast > gap) {
      if (prev) {
        m_c.SetColor(color);
        m_c.Line(runStart, rule, m_left + prev->x + 1, rule);
      }
      runStart = x - 0.5;
    }
    prev = &col;
    if (col.text.empty() || (shown && *shown == col.text)) continue;
    shown = &col.text;
    m_c.SetColor(color);
    m_c.Line(x, laneTop + laneH * 0.1, x, laneTop + laneH * 0.5);
    const std::string label = Utf8(col.text);
    const double w = m_c.TextWidth(label, size);
    double lx = x + 2;
    if (lx + w > m_right - 2) lx = m_right - 2 - w;
    if (lx < lastLabelEnd + 4) continue;
    m_c.SetColor(kInk);
    m_c.Text(label, lx, laneTop + laneH * 0.9, size);
    lastLabelEnd = lx + w;
  }
  if (prev) {
    m_c.SetColor(color);
    m_c.Line(runStart, rule, m_left + prev->x + 1, rule);
  }
}

}  // namespace

bool CTrendPlot::Write(const std::string& strPath, const CPlotSettings& ps, std::string& strError) const {
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& s : m_series) {
    if (s->buckets.empty()) continue;
    lo = std::min(lo, s->buckets.front().tFirst);
    hi = std::max(hi, s->buckets.back().tLast);
  }
  if (ps.tFrom) lo = *ps.tFrom;
  if (ps.tTo) hi = *ps.tTo;
  if (lo == INT64_MAX) {
    strError = "no values to draw";
    return false;
  }
  if (hi <= lo) hi = lo + 60;

  std::unique_ptr<CPlotCanvas> canvas = CPlotCanvas::Create(ps.bSvg, ps.nWidth, ps.nHeight);
  CChart(*canvas, m_series, lo, hi, ps.nWidth, ps.nHeight).Draw(ps);

  const bool bStdout = strPath == "-";
  const std::string where = bStdout ? "standard output" : strPath;
  std::FILE* out = bStdout ? stdout : std::fopen(strPath.c_str(), "wb");
  if (!out) {
    strError = where + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  bool bOk = canvas->Write(out, why);
  if (bOk && (bStdout ? std::fflush(out) : std::fclose(out)) != 0) {
    bOk = false;
    why = std::strerror(errno);
  } else if (!bOk && !bStdout) {
    std::fclose(out);
  }
  if (!bOk) {
    // No half chart is left behind to pass for a whole one.
    if (!bStdout) std::remove(strPath.c_str());
    strError = where + ": " + why;
  }
  return bOk;
}
