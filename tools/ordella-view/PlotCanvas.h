// CPlotCanvas: what the trend chart draws with (lines, filled shapes, text
// in a colour), in pixels from the top left, on one of two backends: a
// cairo image written as PNG, or an SVG document of our own whose texts are
// <text> elements (cairo's SVG surface writes glyphs as outlines). Both
// measure text with the same font (one with Chinese glyphs, found by
// fontconfig). Texts are UTF-8. One thread.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct CRgb {
  double r, g, b;
};

struct CPoint {
  double x, y;
};

class CPlotCanvas {
 public:
  virtual ~CPlotCanvas() = default;

  // A PNG or an SVG canvas of w x h pixels, white.
  static std::unique_ptr<CPlotCanvas> Create(bool bSvg, int w, int h);

  virtual void SetColor(const CRgb& c, double alpha = 1) = 0;
  virtual void SetLineWidth(double w) = 0;
  virtual void Polyline(const std::vector<CPoint>& points) = 0;  // stroked
  virtual void Polygon(const std::vector<CPoint>& points) = 0;   // filled
  virtual void Rect(double x, double y, double w, double h, bool bFill) = 0;
  // align: 0 starts at x, 0.5 centres, 1 ends there; y is the baseline.
  // Vertical text reads bottom to top, x then being its baseline.
  virtual void Text(const std::string& text, double x, double y, double size, double align = 0,
                    bool bVertical = false) = 0;
  // Later drawing shows only inside the rectangle, until ClipOff.
  virtual void Clip(double x, double y, double w, double h) = 0;
  virtual void ClipOff() = 0;

  double TextWidth(const std::string& text, double size) const;

  // Writes the image to out; false with the reason.
  virtual bool Write(std::FILE* out, std::string& strError) = 0;

  void Line(double x0, double y0, double x1, double y1) { Polyline({{x0, y0}, {x1, y1}}); }
};
