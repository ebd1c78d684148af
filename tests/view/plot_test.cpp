// The trend chart: a PNG of the asked size with lines drawn (not a blank
// canvas), broken where a tag had no records; an SVG; memory that stays
// bounded however many records come; and ordella-view plot's refusals.
#include "Plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ViewTools.h"
#include "framework/Time.h"

namespace {

// The first tag's colour.
constexpr int kR = 31, kG = 120, kB = 181;

// A decoded picture held as rows from the top with no padding, so pixel (x, y) is pixels[y * width
// + x]. Load fills it; if loading fails it stays 0 by 0 and both counts give 0.
struct Image {
  int width = 0, height = 0;
  // Pixels of a column range near the first tag's colour.
  int Count(int x0, int x1) const {
    // Columns run from x0 up to but not including x1 over the full height, and are clamped to the
    // picture, so a range partly outside it is still in bounds.
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // The three channel differences are added, so slightly blended edge pixels still count:
        // (50, 130, 190) is 19 + 10 + 9 = 38 away, while white is 224 + 135 + 74 = 433 away.
        if (std::abs(r - kR) + std::abs(g - kG) + std::abs(b - kB) < 60) ++n;
      }
    return n;
  }
  // The top byte is masked off, so only the colour decides and not the alpha.
  int NotWhite() const {
    int n = 0;
    for (uint32_t p : pixels)
      if ((p & 0xFFFFFF) != 0xFFFFFF) ++n;
    return n;
  }
  std::vector<uint32_t> pixels;
};

Image Load(const std::string& path) {
  Image img;
  // On failure cairo returns a surface in an error state, not null, so asking its status and
  // destroying it are valid either way.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    // A row in memory may be longer than width * 4 bytes, so rows are found by the stride and
    // copied without the padding.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        img.pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
  }
  cairo_surface_destroy(s);
  return img;
}

const int64_t kEight = CTime(2008, 3, 18, 8, 0, 0).GetTime();

// A real every 10 s from 08:00 to 09:00 and from 10:00 to 11:00: no records
// in between.
void AddWave(CTrendPlot& plot) {
  CViewRecord r;
  r.nType = 3;
  r.event = "周期采样";
  r.tag = "流量计101";
  for (int64_t t = kEight; t <= kEight + 3 * 3600; t += 10) {
    // Both edges keep their record, at 09:00:00 and at 10:00:00, which leaves 361 + 361 = 722
    // records.
    if (t > kEight + 3600 && t < kEight + 7200) continue;
    char v[32];
    // The value swings between 40 and 60, one wave in about 3770 seconds.
    std::snprintf(v, sizeof v, "%f", 50 + 10 * std::sin(static_cast<double>(t - kEight) / 600));
    r.t = t;
    r.value = v;
    plot.Add(r);
  }
}

TEST(Plot, PngOfTheAskedSizeWithLinesAndAGap) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  // The wave goes in first because Count looks for the first tag's colour.
  AddWave(plot);
  CViewRecord b;
  b.nType = 1;
  b.tag = "P101.RUN";
  // These records run on to 10:38:20, straight through the wave's gap, so the zero count below
  // also relies on the two tags having distinct colours.
  for (int i = 0; i < 20; ++i) {
    b.t = kEight + i * 500;
    b.value = i % 3 ? "ON" : "OFF";
    plot.Add(b);
  }
  CPlotSettings s;
  s.nWidth = 900;
  s.nHeight = 500;
  s.strPrefix = "DEMO";
  // The range fixes the time axis: 10800 seconds over 810 columns, which the column arithmetic
  // below depends on.
  s.tFrom = kEight;
  s.tTo = kEight + 3 * 3600;
  const std::string png = (dir.dir() / "t.png").string();
  std::string error;
  ASSERT_TRUE(plot.Write(png, s, error)) << error;
  const Image img = Load(png);
  EXPECT_EQ(img.width, 900);
  EXPECT_EQ(img.height, 500);
  EXPECT_GT(img.NotWhite(), 900 * 500 / 50) << "a blank canvas";

  // Where the plot area's columns of the range lie: left 70, right w - 20.
  auto x = [&](int64_t t) { return 70 + static_cast<int>((900 - 90) * (t - kEight) / (3 * 3600)); };
  // 08:10 to 08:30 is columns 115 to 205.
  EXPECT_GT(img.Count(x(kEight + 600), x(kEight + 1800)), 50) << "the line while there are records";
  EXPECT_GT(img.Count(x(kEight + 7800), x(kEight + 9000)), 50);
  // Columns 407 to 542 lie well inside the gap, which spans 340 to 610, so line ends at its edges
  // do not reach them.
  EXPECT_EQ(img.Count(x(kEight + 4500), x(kEight + 6300)), 0) << "no line where there were no records";
}

TEST(Plot, SvgToo) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  AddWave(plot);
  CPlotSettings s;
  s.bSvg = true;
  const std::string svg = (dir.dir() / "t.svg").string();
  std::string error;
  ASSERT_TRUE(plot.Write(svg, s, error)) << error;
  const std::string text = vt::ReadFile(svg);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  // No size was set, so this is the default width; the open quote lets a unit follow the number.
  EXPECT_NE(text.find("width=\"1200"), std::string::npos) << text.substr(0, 300);
}

TEST(Plot, BucketsStayBoundedAndCountEveryRecord) {
  CTrendPlot plot;
  CViewRecord r;
  r.nType = 2;
  r.tag = "T";
  const int64_t n = 300000;
  for (int64_t i = 0; i < n; ++i) {
    r.t = kEight + i;
    // Neighbours alternate between -1 and 1, so a bucket shows both extremes only if it holds at
    // least two records, the last bucket included.
    r.value = i % 2 ? "1" : "-1";
    plot.Add(r);
  }
  ASSERT_EQ(plot.AllSeries().size(), 1u);
  const auto& buckets = plot.AllSeries()[0]->buckets;
  // With 300000 records this forces an average of at least 37 to a bucket.
  EXPECT_LE(buckets.size(), 8192u);
  int64_t total = 0;
  for (const auto& bk : buckets) {
    total += bk.n;
    EXPECT_EQ(bk.lo, -1);
    EXPECT_EQ(bk.hi, 1);
  }
  // Merging buckets may neither drop a record nor count one twice.
  EXPECT_EQ(total, n);
  EXPECT_EQ(buckets.front().tFirst, kEight);
  EXPECT_EQ(buckets.back().tLast, kEight + n - 1);
}

TEST(Plot, WritingWhereNoFileCanBeIsAnError) {
  CTrendPlot plot;
  // With records to draw, the failure comes from the path and not from an empty plot.
  AddWave(plot);
  std::string error;
  EXPECT_FALSE(plot.Write("/nonexistent/folder/t.png", CPlotSettings(), error));
  EXPECT_NE(error.find("/nonexistent/folder/t.png"), std::string::npos) << error;
}

TEST(PlotTool, RefusesWhatItCannotDraw) {
  vt::ToolFolder dir;
  const std::string out = (dir.dir() / "t.png").string();
  static const struct {
    const char* args;
    int status;
    const char* message;
  } kCases[] = {
      {"plot --path-env ORDELLA_VIEW_TEST_PATH", 2, "plot needs --out"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.jpg", 2, "ending in .png or .svg"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.png --size 10x10", 2, "WIDTHxHEIGHT"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.png --from 2008-03-18T09:00:00 --to 2008-03-18T08:00:00", 2,
       "--from is after --to"},
  };
  // The folder holds no record sets, which alone would give status 1, so status 2 shows that the
  // bad flags decide the outcome.
  for (const auto& c : kCases) {
    const vt::Run r = dir.Tool(ORDELLA_VIEW_TOOL, c.args, dir.dir().string());
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  // An empty folder: nothing to show, and no file.
  const vt::Run r =
      dir.Tool(ORDELLA_VIEW_TOOL, "plot --path-env ORDELLA_VIEW_TEST_PATH --out " + out, dir.dir().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing to show"), std::string::npos) << r.err;
  EXPECT_FALSE(vt::fs::exists(out));
}

}  // namespace
