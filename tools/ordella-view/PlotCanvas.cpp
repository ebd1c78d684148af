/*
 * Draws shapes and text either straight into a cairo bitmap or as elements appended to an SVG
 * string, and CPlotCanvas::Create picks which. Colour and line width are current state: the bitmap
 * side keeps them in its cairo context, the SVG side in members that are copied into the elements.
 * Nothing reaches a file until Write. A font looked up once serves the bitmap, the SVG's
 * font-family and TextWidth, so layout computed from measured widths suits both outputs.
 */
#include "PlotCanvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <cmath>
#include <cstring>

namespace {

struct Font {
  cairo_font_face_t* face = nullptr;  // null: cairo's own default
  std::string family = "sans-serif";  // for an SVG reader, the same first
};

// A font that has Chinese glyphs, chosen by fontconfig.
const Font& ChineseFont() {
  // The lookup runs once, at the first call. If fontconfig fails to start or finds no match, the
  // defaults of Font stay.
  static const Font font = [] {
    Font f;
    if (!FcInit()) return f;
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // first and then the defaults.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    if (match) {
      // FcPatternGetString hands out a pointer into match, so the name is copied before match is
      // destroyed.
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
        f.family = reinterpret_cast<const char*>(family);
      f.face = cairo_ft_font_face_create_for_pattern(match);
      FcPatternDestroy(match);
    }
    return f;
  }();
  return font;
}

// One cairo context, with the font set, for measuring text.
cairo_t* Measurer() {
  // Nothing is drawn here, so one pixel is enough. The context is made once and kept until the
  // process ends.
  static cairo_t* cr = [] {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* c = cairo_create(s);
    // The context holds its own reference to the surface, so dropping this one does not free it.
    cairo_surface_destroy(s);
    if (ChineseFont().face) cairo_set_font_face(c, ChineseFont().face);
    return c;
  }();
  return cr;
}

// cairo calls this for successive pieces of the PNG, with closure being the FILE* given to Write.
// A short write becomes an error status, which ends the export and gives Write its message.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                  : CAIRO_STATUS_WRITE_ERROR;
}

class CCairoCanvas : public CPlotCanvas {
 public:
  CCairoCanvas(int w, int h) : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)) {
    m_cr = cairo_create(m_surface);
    if (ChineseFont().face) cairo_set_font_face(m_cr, ChineseFont().face);
    // A new RGB24 surface starts black, hence the white paint. White then stays the source colour
    // until the first SetColor.
    cairo_set_source_rgb(m_cr, 1, 1, 1);
    cairo_paint(m_cr);
    cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
  }
  ~CCairoCanvas() override {
    cairo_destroy(m_cr);
    cairo_surface_destroy(m_surface);
  }
  void SetColor(const CRgb& c, double alpha) override { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, alpha); }
  void SetLineWidth(double w) override { cairo_set_line_width(m_cr, w); }
  void Polyline(const std::vector<CPoint>& points) override {
    if (!Path(points)) return;
    cairo_stroke(m_cr);
  }
  void Polygon(const std::vector<CPoint>& points) override {
    if (!Path(points)) return;
    cairo_close_path(m_cr);
    cairo_fill(m_cr);
  }
  void Rect(double x, double y, double w, double h, bool bFill) override {
    cairo_rectangle(m_cr, x, y, w, h);
    bFill ? cairo_fill(m_cr) : cairo_stroke(m_cr);
  }
  void Text(const std::string& text, double x, double y, double size, double align, bool bVertical) override {
    const double w = TextWidth(text, size);
    // Size, shift and rotation are set between save and restore, so they do not leak into later
    // drawing.
    cairo_save(m_cr);
    cairo_set_font_size(m_cr, size);
    cairo_translate(m_cr, x, y);
    // y grows downwards, so a negative angle turns the text counterclockwise and it reads upwards.
    if (bVertical) cairo_rotate(m_cr, -M_PI / 2);
    // The shift runs along the text, rotated or not: with w = 40 and align = 0.5 it starts at -20,
    // which centres it on the given point.
    cairo_move_to(m_cr, -w * align, 0);
    cairo_show_text(m_cr, text.c_str());
    cairo_restore(m_cr);
  }
  void Clip(double x, double y, double w, double h) override {
    // ClipOff's restore undoes this save, so it brings back the colour and line width current here
    // along with the old clip. Calls must come in pairs.
    cairo_save(m_cr);
    cairo_rectangle(m_cr, x, y, w, h);
    cairo_clip(m_cr);
  }
  void ClipOff() override { cairo_restore(m_cr); }
  bool Write(std::FILE* out, std::string& strError) override {
    cairo_surface_flush(m_surface);
    const cairo_status_t status = cairo_surface_write_to_png_stream(m_surface, WriteToFile, out);
    if (status == CAIRO_STATUS_SUCCESS) return true;
    strError = cairo_status_to_string(status);
    return false;
  }

 private:
  // Leaves an open path for the caller to stroke, or to close and fill, either of which clears it
  // again. False for no points, as there is no first point to move to.
  bool Path(const std::vector<CPoint>& points) {
    if (points.empty()) return false;
    cairo_move_to(m_cr, points[0].x, points[0].y);
    for (size_t i = 1; i < points.size(); ++i) cairo_line_to(m_cr, points[i].x, points[i].y);
    return true;
  }

  cairo_surface_t* m_surface;
  cairo_t* m_cr;
};

// "a<b & c" => "a&lt;b &amp; c"; characters that XML cannot hold (control
// characters) are left out, a line break becomes a blank. A blank after a
// blank is a no-break space, which a reader keeps as the image has it.
std::string XmlText(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Three blanks between a and b give "a &#160; b": after the reference out ends in ';', so the
    // third blank is plain again and no two plain blanks meet.
    if ((c == ' ' || c == '\n' || c == '\r' || c == '\t') && !out.empty() && out.back() == ' ') {
      out += "&#160;";
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
      case '\r':
      case '\t':
        out += ' ';
        break;
      default:
        // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast they would
        // be dropped as control characters.
        if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
  }
  return out;
}

class CSvgCanvas : public CPlotCanvas {
 public:
  CSvgCanvas(int w, int h) {
    Append(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%dpx\" "
        "height=\"%dpx\" viewBox=\"0 0 %d %d\" font-family=\"",
        w, h, w, h);
    // The font-family attribute is still open here and the next Append closes it, so the name has
    // to be escaped.
    m_doc += XmlText("'" + ChineseFont().family + "', sans-serif");
    Append("\">\n<rect width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", w, h);
  }
  void SetColor(const CRgb& c, double alpha) override {
    // Clamps before scaling, so the result always fits two hex digits: 0.5 gives 127.5, rounded to
    // 128, written 80; 1.7 gives ff.
    auto byte = [](double v) { return static_cast<int>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    char text[48];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b));
    m_color = text;
    m_alpha = alpha;
  }
  void SetLineWidth(double w) override { m_width = w; }
  void Polyline(const std::vector<CPoint>& points) override {
    if (points.empty()) return;
    m_doc += "<polyline points=\"";
    Points(points);
    Append("\" fill=\"none\" stroke=\"%s\" stroke-width=\"%g\" stroke-linejoin=\"round\"", m_color.c_str(), m_width);
    Opacity("stroke-opacity");
    m_doc += "/>\n";
  }
  void Polygon(const std::vector<CPoint>& points) override {
    if (points.empty()) return;
    m_doc += "<polygon points=\"";
    Points(points);
    Append("\" fill=\"%s\"", m_color.c_str());
    Opacity("fill-opacity");
    m_doc += "/>\n";
  }
  void Rect(double x, double y, double w, double h, bool bFill) override {
    Append("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ", x, y, w, h);
    if (bFill) {
      Append("fill=\"%s\"", m_color.c_str());
      Opacity("fill-opacity");
    } else {
      Append("fill=\"none\" stroke=\"%s\" stroke-width=\"%g\"", m_color.c_str(), m_width);
      Opacity("stroke-opacity");
    }
    m_doc += "/>\n";
  }
  void Text(const std::string& text, double x, double y, double size, double align, bool bVertical) override {
    // SVG has three anchors, so align falls into the nearest of them: 0.2 is start, 0.25 to 0.75
    // middle, 0.8 end. The reader then places the text by its own measurement.
    const char* anchor = align < 0.25 ? "start" : align > 0.75 ? "end" : "middle";
    Append("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%g\" fill=\"%s\"", x, y, size, m_color.c_str());
    if (align >= 0.25) Append(" text-anchor=\"%s\"", anchor);
    // Rotates about the anchor point itself, so x and y mean the same as for level text.
    if (bVertical) Append(" transform=\"rotate(-90 %.1f %.1f)\"", x, y);
    // Added directly, because Append would cut a long text.
    m_doc += ">" + XmlText(text) + "</text>\n";
  }
  void Clip(double x, double y, double w, double h) override {
    // Counting up before use gives each clipPath its own id, c1 first. The group opened here stays
    // open until ClipOff, which must come before Write for the elements to nest properly.
    ++m_nClips;
    Append(
        "<clipPath id=\"c%d\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/></clipPath>\n"
        "<g clip-path=\"url(#c%d)\">\n",
        m_nClips, x, y, w, h, m_nClips);
  }
  void ClipOff() override { m_doc += "</g>\n"; }
  bool Write(std::FILE* out, std::string& strError) override {
    // The closing tag is written apart from m_doc, which stays open for more drawing. True means
    // that stdio took all bytes; out is neither flushed nor closed here.
    const std::string end = "</svg>\n";
    if (std::fwrite(m_doc.data(), 1, m_doc.size(), out) == m_doc.size() &&
        std::fwrite(end.data(), 1, end.size(), out) == end.size())
      return true;
    strError = std::strerror(errno);
    return false;
  }

 private:
  template <typename... Args>
  void Append(const char* format, Args... args) {
    char text[512];
    // snprintf returns the full length even when it had to cut, so a result of 600 bytes adds the
    // 511 that fit. Point lists and texts therefore bypass this method.
    const int n = std::snprintf(text, sizeof text, format, args...);
    if (n > 0) m_doc.append(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1));
  }
  // "10.0,20.5 11.0,20.5": a point that rounds to the one before is left
  // out.
  void Points(const std::vector<CPoint>& points) {
    // Empty means no point written yet, which also suppresses the leading blank. Comparing the
    // rounded texts makes 10.04 and 10.01 equal, as both print 10.0; a path that returns to an
    // earlier point later keeps it.
    char last[48] = "";
    for (const CPoint& p : points) {
      char text[48];
      std::snprintf(text, sizeof text, "%.1f,%.1f", p.x, p.y);
      if (std::strcmp(text, last) == 0) continue;
      if (last[0]) m_doc += ' ';
      m_doc += text;
      std::memcpy(last, text, sizeof text);
    }
  }
  void Opacity(const char* attribute) {
    // Opaque is SVG's default, so the attribute is left out at 1; 0.5 adds "0.50".
    if (m_alpha < 1) Append(" %s=\"%.2f\"", attribute, m_alpha);
  }

  std::string m_doc;
  std::string m_color = "#000000";
  double m_alpha = 1;
  double m_width = 1;
  int m_nClips = 0;
};

}  // namespace

std::unique_ptr<CPlotCanvas> CPlotCanvas::Create(bool bSvg, int w, int h) {
  if (bSvg) return std::make_unique<CSvgCanvas>(w, h);
  return std::make_unique<CCairoCanvas>(w, h);
}

double CPlotCanvas::TextWidth(const std::string& text, double size) const {
  cairo_t* cr = Measurer();
  // The context is shared by all callers, so the size is set anew for each measurement.
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  // The advance counts blanks at the ends of the text, which the width of the inked box would
  // leave out.
  return e.x_advance;
}
