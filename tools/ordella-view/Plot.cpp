#include "Plot.h"

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "framework/Codepage.h"
#include "framework/Time.h"

namespace {

// Buckets a series keeps before pairs of them are merged: more than any
// chart has pixel columns.
constexpr size_t kMaxBuckets = 8192;

struct Rgb {
  double r, g, b;
};
const Rgb kPalette[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17}, {1.00, 0.50, 0.05},
                        {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
                        {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}};
constexpr size_t kColors = sizeof kPalette / sizeof kPalette[0];

double ToNumber(const CViewRecord& r) {
  if (r.nType == kTagBool) return r.value == "ON" ? 1.0 : 0.0;
  double v = 0;
  const auto res = std::from_chars(r.value.data(), r.value.data() + r.value.size(), v);
  if (res.ec != std::errc()) return std::nan("");
  return v;
}

int64_t LocalOffset(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return 0;
  return tm.tm_gmtoff;
}

// A time axis step and how its labels read.
struct TickStep {
  int64_t seconds;
  const char* format;  // of the label
};
const TickStep kSteps[] = {
    {1, "%H:%M:%S"},       {2, "%H:%M:%S"},       {5, "%H:%M:%S"},       {10, "%H:%M:%S"},     {15, "%H:%M:%S"},
    {30, "%H:%M:%S"},      {60, "%H:%M"},         {120, "%H:%M"},        {300, "%H:%M"},       {600, "%H:%M"},
    {900, "%H:%M"},        {1800, "%H:%M"},       {3600, "%H:%M"},       {7200, "%H:%M"},      {10800, "%H:%M"},
    {21600, "%H:%M"},      {43200, "%H:%M"},      {86400, "%m-%d"},      {2 * 86400, "%m-%d"}, {7 * 86400, "%m-%d"},
    {14 * 86400, "%m-%d"}, {28 * 86400, "%m-%d"}, {91 * 86400, "%Y-%m"}, {364 * 86400, "%Y"},
};

// Ticks at round local times: steps under a day count from local midnight,
// days from midnight, weeks from a Monday.
std::vector<int64_t> TimeTicks(int64_t lo, int64_t hi, const TickStep& step) {
  std::vector<int64_t> ticks;
  const int64_t s = step.seconds;
  // Wall-clock seconds as if UTC, so that round numbers are round locally.
  const int64_t anchor = s == 7 * 86400 || s == 14 * 86400 ? 4 * 86400 : 0;  // 1970-01-05 was a Monday
  const int64_t wallLo = lo + LocalOffset(lo);
  int64_t wall = anchor + ((wallLo - anchor) / s) * s;
  if (wall < wallLo) wall += s;
  for (int i = 0; i < 1000; ++i, wall += s) {
    const int64_t t = wall - LocalOffset(wall - LocalOffset(wall));
    if (t > hi) break;
    if (t >= lo) ticks.push_back(t);
  }
  return ticks;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw) {
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

std::string Utf8(std::string_view cp936) { return fw::Cp936ToUtf8(cp936); }

// A font that has Chinese glyphs, chosen by fontconfig; null when none.
cairo_font_face_t* ChineseFontFace() {
  static cairo_font_face_t* face = [] {
    cairo_font_face_t* f = nullptr;
    if (!FcInit()) return f;
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (match) {
      f = cairo_ft_font_face_create_for_pattern(match);
      FcPatternDestroy(match);
    }
    return f;
  }();
  return face;
}

class CChart {
 public:
  CChart(cairo_t* cr, const CPlotSettings& s) : m_cr(cr), m_w(s.nWidth), m_h(s.nHeight) {
    if (cairo_font_face_t* f = ChineseFontFace()) cairo_set_font_face(cr, f);
  }

  double TextWidth(const std::string& text, double size) {
    cairo_set_font_size(m_cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(m_cr, text.c_str(), &e);
    return e.x_advance;
  }
  void Text(const std::string& text, double x, double y, double size, double align = 0) {
    const double w = TextWidth(text, size);
    cairo_move_to(m_cr, x - w * align, y);
    cairo_show_text(m_cr, text.c_str());
  }
  void Color(const Rgb& c, double a = 1) { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, a); }
  void Line(double x0, double y0, double x1, double y1) {
    cairo_move_to(m_cr, x0, y0);
    cairo_line_to(m_cr, x1, y1);
    cairo_stroke(m_cr);
  }

  cairo_t* m_cr;
  double m_w, m_h;
};

}  // namespace

// ---- collecting ----

int64_t CTrendPlot::Series::TypicalGap() const {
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
      ++b.n;
      return;
    }
  }
  buckets.push_back(Bucket{t, t, v, v, v, v, 1, kind == kString ? std::string(text.substr(0, 40)) : std::string()});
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

  cairo_surface_t* surface = ps.bSvg ? cairo_svg_surface_create(strPath.c_str(), ps.nWidth, ps.nHeight)
                                     : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, ps.nWidth, ps.nHeight);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    strError = strPath + ": " + cairo_status_to_string(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
    return false;
  }
  cairo_t* cr = cairo_create(surface);
  CChart c(cr, ps);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // Title: the prefix and the range.
  const std::string title = Utf8(fw::LocaleToCp936(ps.strPrefix).view()) + "   " +
                            CTime(lo).Format("%Y-%m-%d %H:%M:%S").str() + "  to  " +
                            CTime(hi).Format("%Y-%m-%d %H:%M:%S").str();
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  c.Text(title, c.m_w / 2, 24, 16, 0.5);

  // Legend rows under the title: a swatch and the tag's name.
  std::vector<std::string> names;
  for (const auto& s : m_series) names.push_back(Utf8(s->tag));
  double x = 70, y = 48;
  const double legendSize = 12;
  for (size_t i = 0; i < names.size(); ++i) {
    const double w = 22 + c.TextWidth(names[i], legendSize) + 18;
    if (x + w > c.m_w - 20 && x > 70) {
      x = 70;
      y += 18;
    }
    c.Color(kPalette[i % kColors]);
    cairo_rectangle(cr, x, y - 9, 16, 10);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    c.Text(names[i], x + 22, y, legendSize);
    x += w;
  }

  // The plot area: numbers above, then a lane per boolean and string tag.
  const double left = 70, right = c.m_w - 20, top = y + 16, bottom = c.m_h - 46;
  const double width = right - left;
  size_t nLanes = 0, nNumbers = 0;
  double vlo = INFINITY, vhi = -INFINITY;
  for (const auto& s : m_series) {
    if (s->kind == Series::kNumber) {
      ++nNumbers;
      for (const Bucket& b : s->buckets) {
        if (b.tLast < lo || b.tFirst > hi) continue;
        vlo = std::min(vlo, b.lo);
        vhi = std::max(vhi, b.hi);
      }
    } else {
      ++nLanes;
    }
  }
  const double laneH = nNumbers ? std::min(36.0, (bottom - top) * 0.4 / std::max<size_t>(nLanes, 1))
                                : (bottom - top) / std::max<size_t>(nLanes, 1);
  const double numBottom = bottom - laneH * static_cast<double>(nLanes);
  auto X = [&](int64_t t) { return left + width * static_cast<double>(t - lo) / static_cast<double>(hi - lo); };
  const double secondsPerPixel = static_cast<double>(hi - lo) / width;

  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  cairo_rectangle(cr, left, top, width, bottom - top);
  cairo_stroke(cr);

  // Time axis: the finest step whose labels stand 90 pixels apart.
  const TickStep* step = &kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  for (const TickStep& s : kSteps) {
    if (static_cast<double>(s.seconds) / secondsPerPixel >= 90) {
      step = &s;
      break;
    }
  }
  int lastDay = -1;
  for (int64_t t : TimeTicks(lo, hi, *step)) {
    const double tx = X(t);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
    c.Line(tx, top, tx, bottom);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    c.Line(tx, bottom, tx, bottom + 4);
    c.Text(CTime(t).Format(step->format).str(), tx, bottom + 17, 11, 0.5);
    // The date under times of day where it changes.
    const int day = CTime(t).GetDay();
    if (step->seconds < 86400 && day != lastDay) c.Text(CTime(t).Format("%Y-%m-%d").str(), tx, bottom + 31, 10, 0.5);
    lastDay = day;
  }

  // Value axis.
  if (nNumbers && std::isfinite(vlo)) {
    if (vhi - vlo < 1e-9) {
      vlo -= 1;
      vhi += 1;
    }
    const double pad = (vhi - vlo) * 0.05;
    vlo -= pad;
    vhi += pad;
    const double vstep = NiceStep((vhi - vlo) / 6);
    for (double v = std::ceil(vlo / vstep) * vstep; v <= vhi; v += vstep) {
      const double vy = numBottom - (numBottom - top) * (v - vlo) / (vhi - vlo);
      cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
      c.Line(left, vy, right, vy);
      cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
      char label[32];
      std::snprintf(label, sizeof label, "%g", std::fabs(v) < vstep * 1e-6 ? 0.0 : v);
      c.Text(label, left - 6, vy + 4, 11, 1);
    }
  }
  auto Y = [&](double v) { return numBottom - (numBottom - top) * (v - vlo) / (vhi - vlo); };

  cairo_save(cr);
  cairo_rectangle(cr, left, top, width, bottom - top);
  cairo_clip(cr);
  size_t lane = 0;
  for (size_t i = 0; i < m_series.size(); ++i) {
    const Series& s = *m_series[i];
    // A line breaks where the tag was silent for much longer than usual.
    const int64_t gap = std::max<int64_t>(10 * s.TypicalGap(), static_cast<int64_t>(3 * secondsPerPixel) + 1);
    c.Color(kPalette[i % kColors]);
    cairo_set_line_width(cr, 1.5);
    if (s.kind == Series::kNumber) {
      if (!std::isfinite(vlo)) continue;
      const Bucket* prev = nullptr;
      for (const Bucket& b : s.buckets) {
        const bool bJoin = prev && b.tFirst - prev->tLast <= gap;
        if (!bJoin) {
          if (prev) cairo_stroke(cr);
          cairo_move_to(cr, X(b.tFirst), Y(b.first));
        } else {
          cairo_line_to(cr, X(b.tFirst), Y(b.first));
        }
        // Within a bucket: from the first value through the lowest and
        // highest to the last.
        if (b.n > 1) {
          cairo_line_to(cr, X(b.tFirst), Y(b.lo));
          cairo_line_to(cr, X(b.tLast), Y(b.hi));
          cairo_line_to(cr, X(b.tLast), Y(b.last));
        }
        if (!prev || !bJoin) {
          // A point alone still shows.
          cairo_rel_line_to(cr, 0.5, 0);
        }
        prev = &b;
      }
      cairo_stroke(cr);
      continue;
    }
    const double laneTop = numBottom + laneH * static_cast<double>(lane++);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    cairo_set_line_width(cr, 1);
    c.Line(left, laneTop, right, laneTop);
    c.Color(kPalette[i % kColors]);
    cairo_set_line_width(cr, 1.5);
    if (s.kind == Series::kBool) {
      const double yOn = laneTop + laneH * 0.2, yOff = laneTop + laneH * 0.8;
      cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
      c.Text("ON", left + 3, yOn + 4, 9);
      c.Text("OFF", left + 3, yOff + 4, 9);
      c.Color(kPalette[i % kColors]);
      auto by = [&](double v) { return v > 0.5 ? yOn : yOff; };
      const Bucket* prev = nullptr;
      for (const Bucket& b : s.buckets) {
        const bool bJoin = prev && b.tFirst - prev->tLast <= gap;
        if (bJoin) {
          // A step: the last value holds until this record.
          cairo_line_to(cr, X(b.tFirst), by(prev->last));
          cairo_line_to(cr, X(b.tFirst), by(b.first));
        } else {
          if (prev) {
            cairo_rel_line_to(cr, 1, 0);
            cairo_stroke(cr);
          }
          cairo_move_to(cr, X(b.tFirst), by(b.first));
        }
        if (b.n > 1 && b.lo != b.hi) {
          cairo_line_to(cr, X(b.tFirst), by(1 - b.first));
          cairo_line_to(cr, X(b.tLast), by(1 - b.first));
          cairo_line_to(cr, X(b.tLast), by(b.last));
        } else {
          cairo_line_to(cr, X(b.tLast), by(b.last));
        }
        prev = &b;
      }
      if (prev) cairo_rel_line_to(cr, 1, 0);
      cairo_stroke(cr);
    } else {
      // Strings: a mark at each record, and under the marks the value
      // where it changes, when there is room for it.
      double lastLabelEnd = -1e9;
      const std::string* shown = nullptr;
      for (const Bucket& b : s.buckets) {
        const double bx = X(b.tFirst);
        c.Line(bx, laneTop + laneH * 0.1, bx, laneTop + laneH * 0.45);
        if (b.text.empty() || (shown && *shown == b.text) || bx < lastLabelEnd + 4) continue;
        shown = &b.text;
        const std::string label = Utf8(b.text);
        cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
        c.Text(label, bx, laneTop + laneH * 0.9, std::min(11.0, laneH * 0.42));
        lastLabelEnd = bx + c.TextWidth(label, std::min(11.0, laneH * 0.42));
        c.Color(kPalette[i % kColors]);
      }
    }
  }
  cairo_restore(cr);

  cairo_destroy(cr);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (ps.bSvg) {
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png(surface, strPath.c_str());
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    strError = strPath + ": " + cairo_status_to_string(status);
    return false;
  }
  return true;
}
