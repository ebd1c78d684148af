// The trend chart: a PNG of the asked size with lines drawn (not a blank
// canvas), broken where a tag had no records; each tag on its own scale,
// side by side or in panes; an SVG of real text and a size in pixels,
// reduced to what the width shows; labels that stay whole and in their
// lanes; memory that stays bounded however many records come; and
// ordella-view plot's output to standard output and refusals.
#include "Plot.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PlotCanvas.h"
#include "ViewTools.h"
#include "framework/Codepage.h"
#include "framework/Time.h"

namespace {

// The first tag's colour.
constexpr int kR = 31, kG = 120, kB = 181;

// A decoded picture with its rows packed one after another, so pixel (x, y) is at y * width + x.
// One that failed to load has size 0 and no pixels, and the counts below then give 0.
struct Image {
  int width = 0, height = 0;
  // Pixels of a column range near the first tag's colour.
  int Count(int x0, int x1) const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        // Cairo's 32-bit pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7.
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // The summed difference of the channels allows for line edges that are blended with the
        // background.
        if (std::abs(r - kR) + std::abs(g - kG) + std::abs(b - kB) < 60) ++n;
      }
    return n;
  }
  // The rows, lowest and highest, where pixels near the colour lie within a
  // column range; {-1, -1} when none do.
  std::pair<int, int> Rows(int r0, int g0, int b0, int x0, int x1) const {
    std::pair<int, int> rows{-1, -1};
    for (int y = 0; y < height; ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        if (std::abs(r - r0) + std::abs(g - g0) + std::abs(b - b0) >= 40) continue;
        // Rows are walked from the top down, so the first hit fixes the upper row and each later
        // one moves the lower row.
        if (rows.first < 0) rows.first = y;
        rows.second = y;
      }
    return rows;
  }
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
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  // Not fatal: a function that returns a value cannot use ASSERT, so the caller gets the empty
  // image and the failure is recorded here.
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    // The stride is in bytes and may exceed width * 4; copying pixel by pixel drops that padding.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        img.pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
  }
  // The pixel data belongs to the surface, so it is released only after the copy. A surface in an
  // error state is destroyed too.
  cairo_surface_destroy(s);
  return img;
}

// Worked out once at program start, in the time zone in force then.
const int64_t kEight = CTime(2008, 3, 18, 8, 0, 0).GetTime();

// A real every 10 s from 08:00 to 09:00 and from 10:00 to 11:00: no records
// in between.
void AddWave(CTrendPlot& plot) {
  CViewRecord r;
  r.nType = 3;
  r.event = "周期采样";
  r.tag = "流量计101";
  for (int64_t t = kEight; t <= kEight + 3 * 3600; t += 10) {
    // Both comparisons are strict, so 09:00 and 10:00 keep their records and the gap is exactly an
    // hour, against 10 seconds between the other records.
    if (t > kEight + 3600 && t < kEight + 7200) continue;
    char v[32];
    std::snprintf(v, sizeof v, "%f", 50 + 10 * std::sin(static_cast<double>(t - kEight) / 600));
    r.t = t;
    r.value = v;
    plot.Add(r);
  }
}

TEST(Plot, PngOfTheAskedSizeWithLinesAndAGap) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  AddWave(plot);
  CViewRecord b;
  b.nType = 1;
  b.tag = "P101.RUN";
  // The last of these is at 19 * 500 = 9500 s, inside the three hours, and every third value is
  // OFF.
  for (int i = 0; i < 20; ++i) {
    b.t = kEight + i * 500;
    b.value = i % 3 ? "ON" : "OFF";
    plot.Add(b);
  }
  CPlotSettings s;
  s.nWidth = 900;
  s.nHeight = 500;
  s.strPrefix = "DEMO";
  // The range is set explicitly because the column arithmetic below depends on it.
  s.tFrom = kEight;
  s.tTo = kEight + 3 * 3600;
  const std::string png = (dir.dir() / "t.png").string();
  std::string error;
  ASSERT_TRUE(plot.Write(png, s, error)) << error;
  const Image img = Load(png);
  EXPECT_EQ(img.width, 900);
  EXPECT_EQ(img.height, 500);
  // A fiftieth of the canvas, 9000 pixels, has to be drawn on.
  EXPECT_GT(img.NotWhite(), 900 * 500 / 50) << "a blank canvas";

  // Where the plot area's columns of the range lie: left 70, right w - 20.
  auto x = [&](int64_t t) { return 70 + static_cast<int>((900 - 90) * (t - kEight) / (3 * 3600)); };
  // 600 s to 1800 s map to columns 115 to 205: 70 + 810 * 600 / 10800 = 115.
  EXPECT_GT(img.Count(x(kEight + 600), x(kEight + 1800)), 50) << "the line while there are records";
  EXPECT_GT(img.Count(x(kEight + 7800), x(kEight + 9000)), 50);
  // The window keeps 15 minutes away from either end of the gap, so line ends and rounding cannot
  // reach it. The count of 0 also needs anything the boolean draws here to be clearly different in
  // colour.
  EXPECT_EQ(img.Count(x(kEight + 4500), x(kEight + 6300)), 0) << "no line where there were no records";
}

// The chart written as SVG; "" when it could not be.
std::string Svg(const CTrendPlot& plot, CPlotSettings s, const vt::ToolFolder& dir) {
  // The settings come by value, so the caller's copy keeps its format.
  s.bSvg = true;
  const std::string svg = (dir.dir() / "t.svg").string();
  std::string error;
  if (!plot.Write(svg, s, error)) {
    ADD_FAILURE() << error;
    return "";
  }
  return vt::ReadFile(svg);
}

TEST(Plot, SvgToo) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  AddWave(plot);
  const std::string text = Svg(plot, CPlotSettings(), dir);
  EXPECT_NE(text.find("<svg"), std::string::npos);
  // The closing quote is left out because a unit follows the number.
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
    // Neighbouring records alternate, so a bucket of two or more in a row must show both -1 and 1.
    // That holds for each bucket only if merging keeps the extremes.
    r.value = i % 2 ? "1" : "-1";
    plot.Add(r);
  }
  ASSERT_EQ(plot.AllSeries().size(), 1u);
  const auto& buckets = plot.AllSeries()[0]->buckets;
  // 300000 records in at most 8192 buckets means more than 36 records a bucket on average, so
  // buckets have to be merged as records arrive.
  EXPECT_LE(buckets.size(), 8192u);
  int64_t total = 0;
  for (const auto& bk : buckets) {
    total += bk.n;
    EXPECT_EQ(bk.lo, -1);
    EXPECT_EQ(bk.hi, 1);
  }
  // Merging may neither lose a record nor count one twice.
  EXPECT_EQ(total, n);
  EXPECT_EQ(buckets.front().tFirst, kEight);
  EXPECT_EQ(buckets.back().tLast, kEight + n - 1);
}

TEST(Plot, WritingWhereNoFileCanBeIsAnError) {
  CTrendPlot plot;
  AddWave(plot);
  std::string error;
  EXPECT_FALSE(plot.Write("/nonexistent/folder/t.png", CPlotSettings(), error));
  // The message must name the path, so that a user can see which file failed.
  EXPECT_NE(error.find("/nonexistent/folder/t.png"), std::string::npos) << error;
}

TEST(PlotTool, RefusesWhatItCannotDraw) {
  vt::ToolFolder dir;
  const std::string out = (dir.dir() / "t.png").string();
  static const struct {
    const char* args;
    // Wrong arguments end with status 2; a valid request that finds no records ends with 1, as
    // checked after the loop.
    int status;
    const char* message;
  } kCases[] = {
      {"plot --path-env ORDELLA_VIEW_TEST_PATH", 2, "plot needs --out"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.jpg", 2, "ending in .png or .svg"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.png --size 10x10", 2, "WIDTHxHEIGHT"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.png --from 2008-03-18T09:00:00 --to 2008-03-18T08:00:00", 2,
       "--from is after --to"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out t.png --format svg", 2, "does not match --out t.png"},
      {"plot --path-env ORDELLA_VIEW_TEST_PATH --out - --format csv", 2, "plot takes --format png or svg"},
      {"query --path-env ORDELLA_VIEW_TEST_PATH --format svg", 2, "is for plot"},
      {"query --path-env ORDELLA_VIEW_TEST_PATH --panes", 2, "--panes is for plot only"},
  };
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

// Two reals of far apart ranges, every 10 s for an hour.
void AddPressureAndTemperature(CTrendPlot& plot) {
  CViewRecord r;
  r.nType = 3;
  for (int64_t t = kEight; t <= kEight + 3600; t += 10) {
    // Over the hour x runs from 0 to 6, almost a full turn, so both curves reach their extremes:
    // the pressure covers 1.15 to 1.25 and the temperature 176 to 184.
    const double x = static_cast<double>(t - kEight) / 600;
    char v[32];
    r.t = t;
    r.tag = "PIC101.PV";
    std::snprintf(v, sizeof v, "%.4f", 1.2 + 0.05 * std::sin(x));
    r.value = v;
    plot.Add(r);
    // The same record is filled again for the second tag, so the two series share their times.
    r.tag = "TI201.PV";
    std::snprintf(v, sizeof v, "%.3f", 180 + 4 * std::cos(x));
    r.value = v;
    plot.Add(r);
  }
}

TEST(Plot, EachTagSwingsOnItsOwnScale) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  AddPressureAndTemperature(plot);
  // Both layouts go to the same file; the second run overwrites the first.
  for (bool bPanes : {false, true}) {
    CPlotSettings s;
    s.bPanes = bPanes;
    const std::string png = (dir.dir() / "t.png").string();
    std::string error;
    ASSERT_TRUE(plot.Write(png, s, error)) << error;
    const Image img = Load(png);
    // Inside the plot area, away from the axes' coloured labels: the
    // pressure's and the temperature's lines, each over much of the height.
    const auto p = img.Rows(31, 120, 181, 400, 800), t = img.Rows(214, 38, 41, 400, 800);
    // Rows gives -1 for a colour that is not found. Without this check the height below would just
    // read 0.
    ASSERT_GE(p.first, 0) << bPanes;
    ASSERT_GE(t.first, 0) << bPanes;
    // Out of a default height of 600; a pane has only part of it, so the limit is lower. On one
    // common scale the pressure's swing of 0.1 beside 180 would be less than a pixel.
    const int tall = bPanes ? 50 : 120;
    EXPECT_GT(p.second - p.first, tall) << "1.2 beside 180 is no flat line; panes " << bPanes;
    EXPECT_GT(t.second - t.first, tall) << bPanes;
    if (bPanes) {
      // Rows count downwards, so the pressure's lowest row has to lie above the temperature's
      // highest.
      EXPECT_LT(p.second, t.first) << "a pane each, one above the other";
    }
  }
}

struct SvgText {
  double x = 0, y = 0, size = 0;
  std::string text;
};

// The <text> elements of an SVG as the chart writes them.
std::vector<SvgText> Texts(const std::string& svg) {
  std::vector<SvgText> out;
  auto attr = [&](size_t from, size_t to, const char* name) {
    // The leading space makes the name match whole, so that "x" is not found at the end of a
    // longer name.
    const std::string key = std::string(" ") + name + "=\"";
    const size_t at = svg.find(key, from);
    // The search may run on into a later element or find nothing. Both put the position past this
    // tag's end, and the attribute then reads as 0. A unit after the number is ignored by atof.
    return at < to ? std::atof(svg.c_str() + at + key.size()) : 0.0;
  };
  for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const size_t open = svg.find('>', at), close = svg.find("</text>", at);
    SvgText t;
    t.x = attr(at, open, "x");
    t.y = attr(at, open, "y");
    t.size = attr(at, open, "font-size");
    // The text is taken as written, with any XML entities left in place.
    t.text = svg.substr(open + 1, close - open - 1);
    out.push_back(t);
  }
  return out;
}

TEST(Plot, SvgOfADayHasTextPixelsAndAPointBudget) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  CViewRecord r;
  r.nType = 3;
  r.tag = "流量计101";
  for (int64_t t = kEight; t < kEight + 86400; ++t) {
    char v[32];
    std::snprintf(v, sizeof v, "%.3f", 50 + 10 * std::sin(static_cast<double>(t) / 300));
    r.t = t;
    r.value = v;
    plot.Add(r);
  }
  // A string whose label comes at the very end of the range.
  CViewRecord m;
  m.nType = 4;
  m.tag = "UNIT1.STATE";
  // The last second of the range, where a label started at its record's position would run over
  // the right edge.
  m.t = kEight + 86399;
  m.value = "a long state label at the end";
  plot.Add(m);
  const std::string doc = Svg(plot, CPlotSettings(), dir);
  ASSERT_FALSE(doc.empty());
  EXPECT_NE(doc.find("width=\"1200px\" height=\"600px\""), std::string::npos) << doc.substr(0, 300);
  EXPECT_EQ(doc.find("<symbol"), std::string::npos) << "glyphs as outlines";
  // That is little more than one byte for each of the 86400 records, so writing a point per record
  // could not pass.
  EXPECT_LT(doc.size(), 100u * 1024) << "a day of 1-second values, reduced to the width";
  // The closing tag and its line break are seven characters; finding them shows the document was
  // written to its end.
  EXPECT_EQ(doc.substr(doc.size() - 7), "</svg>\n");

  const std::vector<SvgText> texts = Texts(doc);
  // The legend carries the tag converted from code page 936 to UTF-8, so the expected name goes
  // through the same conversion.
  const std::string name = fw::Cp936ToUtf8(r.tag);
  auto find = [&](const std::string& text) {
    for (const SvgText& t : texts)
      if (t.text == text) return &t;
    // The cast gives both returns one type, which the lambda's deduced return type needs. The
    // pointers found stay valid as long as texts does.
    return static_cast<const SvgText*>(nullptr);
  };
  EXPECT_TRUE(find(name)) << "the legend names the tag in text";
  EXPECT_TRUE(find("00:00")) << "a day's ticks at local hours";
  const SvgText* label = find(std::string(m.value));
  ASSERT_TRUE(label) << "the string's label is drawn";
  // The small canvas only measures the text, at the size the label was written with. The limit is
  // the width less the right margin of 20, with half a pixel for rounding.
  EXPECT_LE(label->x + CPlotCanvas::Create(true, 10, 10)->TextWidth(label->text, label->size), 1200 - 20 + 0.5)
      << "the label ends inside the chart";

  // The series: at most four points a pixel column.
  size_t points = 0;
  for (size_t at = doc.find("<polyline points=\""); at != std::string::npos;
       at = doc.find("<polyline points=\"", at + 1)) {
    const size_t end = doc.find('"', at + 18);
    const std::string pts = doc.substr(at + 18, end - at - 18);
    // 18 is the length of the opening text up to the first point. Points are separated by single
    // spaces, so n spaces mean n + 1 points; the longest polyline is kept.
    points = std::max<size_t>(points, static_cast<size_t>(std::count(pts.begin(), pts.end(), ' ')) + 1);
  }
  EXPECT_GT(points, 1000u) << "the line follows the wave";
  // Four a column are enough for its first, lowest, highest and last value: 4 * 1200 = 4800.
  EXPECT_LE(points, 4u * 1200) << "no more points than the columns show";
}

TEST(Plot, BooleanLabelsStayInTheirLanes) {
  vt::ToolFolder dir;
  CTrendPlot plot;
  AddWave(plot);
  CViewRecord b;
  b.nType = 1;
  for (int lane = 0; lane < 8; ++lane) {
    const std::string tag = "XV" + std::to_string(100 + lane) + ".OPEN";
    b.tag = tag;
    for (int64_t t = kEight; t <= kEight + 3 * 3600; t += 7) {
      b.t = t;
      // t grows by 7, so t / 7 grows by one and the value flips at each record. Adding the lane
      // puts neighbouring lanes in opposite states.
      b.value = (t / 7 + lane) % 2 ? "ON" : "OFF";
      plot.Add(b);
    }
  }
  CPlotSettings s;
  // A low chart, so that eight lanes beside the wave leave little room for labels.
  s.nHeight = 400;
  std::vector<SvgText> marks;
  for (const SvgText& t : Texts(Svg(plot, s, dir)))
    if (t.text == "ON" || t.text == "OFF") marks.push_back(t);
  // Eight lanes with one ON and one OFF label each, however often the values change.
  ASSERT_EQ(marks.size(), 16u);
  std::sort(marks.begin(), marks.end(), [](const SvgText& a, const SvgText& b) { return a.y < b.y; });
  // From the top down, neighbouring labels must be at least one font size apart.
  for (size_t i = 1; i < marks.size(); ++i)
    EXPECT_GE(marks[i].y - marks[i - 1].y, marks[i].size) << "labels " << i - 1 << " and " << i << " overlap";
  // Within each lane ON stands above OFF, so the sorted labels alternate. A label that strayed
  // into another lane would break the pattern.
  for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].text, i % 2 ? "OFF" : "ON") << i;
}

TEST(PlotTool, WritesToStandardOutput) {
  vt::ToolFolder dir;
  const vt::fs::path csv = dir.dir() / "in.csv", data = dir.dir() / "data";
  std::string lines;
  // One record a minute from 08:00 to 08:59, with the minute padded to two digits and values from
  // 20 to 26.
  for (int i = 0; i < 60; ++i)
    lines += "e,T1,real,2008-03-18 08:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00," +
             std::to_string(20 + i % 7) + "\n";
  vt::WriteFile(csv, lines);
  // The recorder has to fill the data folder first, as both plots below read from it.
  const vt::Run rec =
      dir.Tool(ORDELLA_RECORD_TOOL, "--quiet --path-env ORDELLA_VIEW_TEST_PATH " + csv.string(), data.string());
  ASSERT_EQ(rec.status, 0) << rec.err;
  const vt::Run png = dir.Tool(ORDELLA_VIEW_TOOL, "plot --path-env ORDELLA_VIEW_TEST_PATH --out -", data.string());
  EXPECT_EQ(png.status, 0) << png.err;
  // The eight bytes are the PNG signature. With no --format given, output to "-" is a PNG.
  EXPECT_EQ(png.out.substr(0, 8), "\x89PNG\r\n\x1a\n");
  const vt::Run svg =
      dir.Tool(ORDELLA_VIEW_TOOL, "plot --path-env ORDELLA_VIEW_TEST_PATH --out - --format svg", data.string());
  EXPECT_EQ(svg.status, 0) << svg.err;
  EXPECT_NE(svg.out.find("<svg"), std::string::npos);
  EXPECT_NE(svg.out.find(">T1</text>"), std::string::npos);
  // Standard output carries the image alone; a line of the tool's own mixed in would spoil the
  // file.
  EXPECT_EQ(svg.out.find("ordella-view"), std::string::npos) << "no notes in the image";
}

}  // namespace
