/*
 * Draws every icon the program uses with QPainter, and sorts MIME types into the broad families
 * those icons stand for. renderIcon is the one path to a QIcon: toolIcon hands it a 24-unit grid
 * with drawToolGlyph, fileFamilyIcon a 16-unit grid with drawFileFamily, and the same drawing is
 * painted into pixmaps of 16, 24, 32 and 48 pixels. fileFamilyOf asks familyOfName about the
 * type's own name first and then about its ancestors, so a type no rule names still gets the
 * family of a parent. The drawing steps share one painter, and some of them leave a pen behind for
 * the next step to use.
 */
#include "manager/icon_set.hpp"

#include <QFont>
#include <QMimeType>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QStringList>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

namespace varno {

namespace {

// Glyphs are drawn on a grid of `units` and scaled to each pixel size, so one drawing
// serves the list (16 px), the tool bar (24-32 px) and high-density screens.
QIcon renderIcon(qreal units, const std::function<void(QPainter&)>& draw) {
  // The icon collects one pixmap per size, and Qt picks the nearest one for each place it is
  // shown.
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The scale maps the grid onto the pixmap. For example, 32 px over 16 units doubles every
    // coordinate and pen width, and 16 px over 24 units shrinks them to two thirds.
    painter.scale(size / units, size / units);
    draw(painter);
    // The painter is finished before the pixmap is handed to the icon, so the icon gets the
    // completed drawing.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Every stroke in the set uses round joins and caps. The width is in grid units, so it scales with
// the pixmap like the shapes do.
QPen outline(const QColor& color, qreal width = 1.0) {
  QPen pen(color, width);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  return pen;
}

// One shared ink for the lines of the Text family and the letter of the Font family.
const QColor kInk(0x4a, 0x4a, 0x4a);

// ---- file icons: a page with a folded corner, marked by family (16 units) ----------------

void drawPage(QPainter& p, const QColor& paper = Qt::white) {
  // The outline sits on half units, so a 1-unit stroke at 16 px covers whole pixels instead of
  // blurring across two.
  QPainterPath page;
  page.moveTo(2.5, 0.5);
  page.lineTo(10.0, 0.5);
  page.lineTo(13.5, 4.0);
  page.lineTo(13.5, 15.5);
  page.lineTo(2.5, 15.5);
  page.closeSubpath();
  p.setPen(outline(QColor(0x80, 0x80, 0x80)));
  p.setBrush(paper);
  p.drawPath(page);
  // The folded corner is a triangle drawn over the page's corner with the outline pen still set,
  // so its edges match the page.
  QPainterPath fold;
  fold.moveTo(10.0, 0.5);
  fold.lineTo(10.0, 4.0);
  fold.lineTo(13.5, 4.0);
  fold.closeSubpath();
  p.setBrush(QColor(0xd8, 0xd8, 0xd8));
  p.drawPath(fold);
}

// Horizontal lines from x 4.5 to right at each y in ys. The default right end of 11.5 keeps them
// inside the page.
void drawLines(QPainter& p, const QColor& color, std::initializer_list<qreal> ys, qreal right = 11.5) {
  p.setPen(outline(color, 1.0));
  for (qreal y : ys) {
    p.drawLine(QPointF(4.5, y), QPointF(right, y));
  }
}

// The page is drawn first and the family's mark on top of it. Generic gets only faint lines.
void drawFileFamily(QPainter& p, FileFamily family) {
  drawPage(p);
  switch (family) {
    case FileFamily::Generic:
      drawLines(p, QColor(0xb8, 0xb8, 0xb8), {7.5, 10.0, 12.5});
      break;
    case FileFamily::Text:
      drawLines(p, kInk, {6.5, 8.5, 10.5, 12.5}, 11.0);
      break;
    case FileFamily::Document:
      // NoPen, so the filled band has no outline. The pen is set again by drawLines.
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2b, 0x5c, 0xb8));
      p.drawRect(QRectF(4.0, 5.0, 7.5, 2.5));
      drawLines(p, QColor(0x2b, 0x5c, 0xb8), {9.5, 11.5, 13.5});
      break;
    case FileFamily::Spreadsheet: {
      p.setPen(outline(QColor(0x1e, 0x8a, 0x3c), 0.8));
      p.setBrush(QColor(0xd9, 0xf2, 0xdf));
      p.drawRect(QRectF(4.0, 6.0, 8.0, 8.0));
      // The 8-unit square from 4 to 12 is cut into thirds: 4 + 8/3 ≈ 6.67 and 4 + 16/3 ≈ 9.33, the
      // same for the rows.
      for (qreal x : {6.67, 9.33}) p.drawLine(QPointF(x, 6.0), QPointF(x, 14.0));
      for (qreal y : {8.67, 11.33}) p.drawLine(QPointF(4.0, y), QPointF(12.0, y));
      break;
    }
    case FileFamily::Presentation:
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xe0, 0x6c, 0x1c));
      p.drawRect(QRectF(4.5, 10.0, 2.0, 4.0));
      p.drawRect(QRectF(7.0, 7.0, 2.0, 7.0));
      p.drawRect(QRectF(9.5, 8.5, 2.0, 5.5));
      break;
    case FileFamily::Image: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x8e, 0xc5, 0xf0));
      p.drawRect(QRectF(4.0, 5.5, 8.0, 8.5));
      p.setBrush(QColor(0xf5, 0xc2, 0x11));
      p.drawEllipse(QPointF(10.0, 7.5), 1.2, 1.2);
      QPolygonF hill;
      hill << QPointF(4.0, 14.0) << QPointF(7.0, 9.0) << QPointF(9.0, 12.0) << QPointF(10.5, 10.5)
           << QPointF(12.0, 14.0);
      p.setBrush(QColor(0x3a, 0x9a, 0x3a));
      p.drawPolygon(hill);
      break;
    }
    case FileFamily::Audio: {
      const QColor violet(0x7b, 0x3f, 0xb0);
      p.setPen(outline(violet, 1.1));
      p.drawLine(QPointF(9.5, 12.5), QPointF(9.5, 5.5));
      p.drawLine(QPointF(9.5, 5.5), QPointF(12.0, 7.0));
      p.setPen(Qt::NoPen);
      p.setBrush(violet);
      p.drawEllipse(QPointF(8.0, 12.8), 1.8, 1.4);
      break;
    }
    case FileFamily::Video: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x30, 0x30, 0x38));
      p.drawRect(QRectF(4.0, 5.5, 8.0, 8.5));
      p.setBrush(Qt::white);
      // Small white squares down both edges of the dark frame, four on each side at 2-unit steps.
      for (qreal y : {6.2, 8.2, 10.2, 12.2}) {
        p.drawRect(QRectF(4.5, y, 1.0, 1.0));
        p.drawRect(QRectF(10.5, y, 1.0, 1.0));
      }
      p.setBrush(QColor(0xd0, 0x40, 0x40));
      QPolygonF play;
      play << QPointF(6.8, 7.5) << QPointF(9.6, 9.75) << QPointF(6.8, 12.0);
      p.drawPolygon(play);
      break;
    }
    case FileFamily::Archive: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0xc8, 0x96, 0x3c));
      p.drawRect(QRectF(4.0, 8.5, 8.0, 5.5));
      p.setBrush(QColor(0x30, 0x30, 0x30));
      // y takes 1, 3, 5 and 7. Each step draws one square at x 7 and one a unit lower at x 8, so
      // the squares alternate sides down to the top of the box.
      for (qreal y = 1.0; y < 8.0; y += 2.0) {
        p.drawRect(QRectF(7.0, y, 1.0, 1.0));
        p.drawRect(QRectF(8.0, y + 1.0, 1.0, 1.0));
      }
      p.setBrush(QColor(0x70, 0x70, 0x70));
      p.drawRect(QRectF(6.8, 9.0, 2.4, 2.5));
      break;
    }
    case FileFamily::Executable: {
      p.setPen(outline(QColor(0x2b, 0x5c, 0xb8), 0.8));
      p.setBrush(QColor(0xee, 0xf3, 0xfb));
      p.drawRect(QRectF(4.0, 6.0, 8.0, 7.5));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x2b, 0x5c, 0xb8));
      p.drawRect(QRectF(4.0, 6.0, 8.0, 2.0));
      p.setBrush(QColor(0xe0, 0x6c, 0x1c));
      p.drawEllipse(QPointF(8.0, 10.8), 1.4, 1.4);
      break;
    }
    case FileFamily::SourceCode: {
      p.setPen(outline(QColor(0x13, 0x80, 0x80), 1.2));
      p.drawPolyline(QPolygonF({QPointF(7.0, 7.0), QPointF(4.8, 9.75), QPointF(7.0, 12.5)}));
      p.drawPolyline(QPolygonF({QPointF(9.0, 7.0), QPointF(11.2, 9.75), QPointF(9.0, 12.5)}));
      break;
    }
    case FileFamily::WebPage: {
      const QColor blue(0x2b, 0x6c, 0xc8);
      p.setPen(outline(blue, 0.9));
      p.setBrush(QColor(0xdc, 0xea, 0xfa));
      p.drawEllipse(QPointF(8.0, 10.0), 3.6, 3.6);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(8.0, 10.0), 1.5, 3.6);
      p.drawLine(QPointF(4.4, 10.0), QPointF(11.6, 10.0));
      break;
    }
    case FileFamily::Font: {
      // The pixel size is in grid units, because the painter is scaled. The letter therefore grows
      // with the icon instead of staying 9 screen pixels.
      QFont font(QStringLiteral("Serif"));
      font.setPixelSize(9);
      font.setBold(true);
      p.setFont(font);
      p.setPen(kInk);
      p.drawText(QRectF(3.0, 5.0, 10.0, 10.0), Qt::AlignCenter, QStringLiteral("A"));
      break;
    }
  }
}

// ---- tool glyphs (24 units) --------------------------------------------------------------

void drawSmallPage(QPainter& p) {
  // The 24-unit page behind the NewArchive, AddFiles and DeleteFiles glyphs: the outline, the
  // folded corner and three grey lines.
  QPainterPath page;
  page.moveTo(4.5, 2.5);
  page.lineTo(13.5, 2.5);
  page.lineTo(17.5, 6.5);
  page.lineTo(17.5, 21.5);
  page.lineTo(4.5, 21.5);
  page.closeSubpath();
  p.setPen(outline(QColor(0x70, 0x70, 0x70)));
  p.setBrush(Qt::white);
  p.drawPath(page);
  p.setBrush(QColor(0xd8, 0xd8, 0xd8));
  p.drawPolygon(QPolygonF({QPointF(13.5, 2.5), QPointF(13.5, 6.5), QPointF(17.5, 6.5)}));
  p.setPen(outline(QColor(0xb0, 0xb0, 0xb0)));
  for (qreal y : {9.5, 12.5, 15.5}) p.drawLine(QPointF(7.0, y), QPointF(15.0, y));
}

// A filled disc of radius 5.5 at the lower right (17, 17), outlined in a darker shade. It ends on
// a white 2-unit pen, which the AddFiles and DeleteFiles cases use to draw their plus and minus.
void drawBadge(QPainter& p, const QColor& color) {
  p.setPen(outline(color.darker(130)));
  p.setBrush(color);
  p.drawEllipse(QPointF(17.0, 17.0), 5.5, 5.5);
  p.setPen(outline(Qt::white, 2.0));
}

// The box behind Extract, with a trapezoid lid on top and a handle line across the front.
void drawBox(QPainter& p) {
  p.setPen(outline(QColor(0x7a, 0x52, 0x1c)));
  p.setBrush(QColor(0xd9, 0xa4, 0x4e));
  p.drawRect(QRectF(3.5, 11.5, 17.0, 10.0));
  p.setBrush(QColor(0xe8, 0xbf, 0x75));
  p.drawPolygon(QPolygonF({QPointF(3.5, 11.5), QPointF(6.5, 8.5), QPointF(17.5, 8.5), QPointF(20.5, 11.5)}));
  p.setPen(outline(QColor(0x7a, 0x52, 0x1c)));
  p.drawLine(QPointF(9.0, 15.0), QPointF(15.0, 15.0));
}

void drawToolGlyph(QPainter& p, ToolGlyph glyph) {
  switch (glyph) {
    case ToolGlyph::Open: {
      p.setPen(outline(QColor(0x9a, 0x73, 0x10)));
      p.setBrush(QColor(0xe8, 0xb8, 0x30));
      // The back of the folder is an open path. Filling closes it for the brush, while the stroke
      // leaves the last edge undrawn.
      QPainterPath back;
      back.moveTo(2.5, 19.5);
      back.lineTo(2.5, 5.5);
      back.lineTo(8.5, 5.5);
      back.lineTo(10.5, 7.5);
      back.lineTo(18.5, 7.5);
      back.lineTo(18.5, 10.5);
      p.drawPath(back);
      p.setBrush(QColor(0xf8, 0xd8, 0x68));
      // The front flap is drawn after the back, so it covers the back's lower part.
      p.drawPolygon(QPolygonF({QPointF(2.5, 19.5), QPointF(6.0, 10.5), QPointF(22.0, 10.5), QPointF(18.5, 19.5)}));
      break;
    }
    case ToolGlyph::NewArchive: {
      drawSmallPage(p);
      p.setPen(outline(QColor(0xb0, 0x80, 0x00), 0.8));
      p.setBrush(QColor(0xf8, 0xd0, 0x20));
      QPolygonF star;
      // Ten points alternate between radius 6 and 2.6, 36 degrees apart. They start at -90
      // degrees, straight up because y grows downwards, so i = 0 gives the tip (17, 11).
      for (int i = 0; i < 10; ++i) {
        const qreal radius = (i % 2 == 0) ? 6.0 : 2.6;
        const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        star << QPointF(17.0 + radius * std::cos(angle), 17.0 + radius * std::sin(angle));
      }
      p.drawPolygon(star);
      break;
    }
    case ToolGlyph::AddFiles:
      drawSmallPage(p);
      drawBadge(p, QColor(0x2e, 0x9e, 0x44));
      p.drawLine(QPointF(17.0, 14.0), QPointF(17.0, 20.0));
      p.drawLine(QPointF(14.0, 17.0), QPointF(20.0, 17.0));
      break;
    case ToolGlyph::DeleteFiles:
      drawSmallPage(p);
      drawBadge(p, QColor(0xd0, 0x30, 0x30));
      p.drawLine(QPointF(14.0, 17.0), QPointF(20.0, 17.0));
      break;
    case ToolGlyph::Extract: {
      drawBox(p);
      const QColor green(0x2e, 0x9e, 0x44);
      p.setPen(outline(green.darker(140)));
      p.setBrush(green);
      // An arrow rising out of the box: a shaft from x 10 to 14, and a head with its tip at (12,
      // 1.5).
      p.drawPolygon(QPolygonF({QPointF(10.0, 13.0), QPointF(10.0, 7.0), QPointF(6.5, 7.0), QPointF(12.0, 1.5),
                               QPointF(17.5, 7.0), QPointF(14.0, 7.0), QPointF(14.0, 13.0)}));
      break;
    }
    case ToolGlyph::Abort: {
      QPolygonF octagon;
      // Eight corners 45 degrees apart, starting at 22.5 degrees, so the edges at the top, bottom
      // and sides lie flat, as on a stop sign.
      for (int i = 0; i < 8; ++i) {
        const qreal angle = std::numbers::pi / 8 + i * std::numbers::pi / 4;
        octagon << QPointF(12.0 + 9.5 * std::cos(angle), 12.0 + 9.5 * std::sin(angle));
      }
      p.setPen(outline(QColor(0x90, 0x10, 0x10)));
      p.setBrush(QColor(0xd8, 0x2a, 0x2a));
      p.drawPolygon(octagon);
      p.setPen(outline(Qt::white, 2.4));
      p.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
      p.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
      break;
    }
    case ToolGlyph::Help: {
      p.setPen(outline(QColor(0x1a, 0x4a, 0x9a)));
      p.setBrush(QColor(0x35, 0x74, 0xd0));
      p.drawEllipse(QPointF(12.0, 12.0), 9.5, 9.5);
      QFont font(QStringLiteral("Sans Serif"));
      font.setPixelSize(14);
      font.setBold(true);
      p.setFont(font);
      p.setPen(Qt::white);
      // The question mark is centred in the disc's bounding square. Its 14 px size is in grid
      // units and scales with the icon.
      p.drawText(QRectF(2.5, 2.5, 19.0, 19.0), Qt::AlignCenter, QStringLiteral("?"));
      break;
    }
    case ToolGlyph::CloseProgram: {
      p.setPen(outline(QColor(0x5a, 0x3a, 0x1a)));
      p.setBrush(QColor(0xa8, 0x74, 0x3c));
      // A door with a knob, and a red arrow pointing out to its right.
      p.drawRect(QRectF(3.5, 2.5, 10.0, 19.0));
      p.setBrush(QColor(0xf0, 0xd0, 0x60));
      p.drawEllipse(QPointF(11.0, 12.5), 0.9, 0.9);
      const QColor red(0xd0, 0x30, 0x30);
      p.setPen(outline(red.darker(130)));
      p.setBrush(red);
      p.drawPolygon(QPolygonF({QPointF(12.0, 10.5), QPointF(17.0, 10.5), QPointF(17.0, 7.0), QPointF(22.5, 12.5),
                               QPointF(17.0, 18.0), QPointF(17.0, 14.5), QPointF(12.0, 14.5)}));
      break;
    }
    // Blank draws nothing, which leaves fully transparent pixmaps.
    case ToolGlyph::Blank:
      break;
  }
}

// Returns true at the first prefix that matches and false for an empty list. The comparison is
// case sensitive.
bool startsWithAny(const QString& text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (text.startsWith(QLatin1String(prefix))) {
      return true;
    }
  }
  return false;
}

// Like startsWithAny, but a part may match anywhere in the name.
bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (text.contains(QLatin1String(part))) {
      return true;
    }
  }
  return false;
}

// The family of one MIME name (no parents).
std::optional<FileFamily> familyOfName(const QString& name) {
  // The first rule that matches wins, so the order matters. "text/csv" reaches the Spreadsheet
  // rule before the "text/" rule for Text, and a name holding "x-shellscript" is Executable before
  // the SourceCode prefix "text/x-" is tried.
  if (startsWithAny(name, {"image/"})) return FileFamily::Image;
  if (startsWithAny(name, {"audio/"})) return FileFamily::Audio;
  if (startsWithAny(name, {"video/"})) return FileFamily::Video;
  if (startsWithAny(name, {"font/", "application/x-font"})) return FileFamily::Font;
  if (name == QLatin1String("text/html") || name == QLatin1String("application/xhtml+xml")) {
    return FileFamily::WebPage;
  }
  if (containsAny(name, {"spreadsheet", "excel", "text/csv"})) return FileFamily::Spreadsheet;
  if (containsAny(name, {"presentation", "powerpoint"})) return FileFamily::Presentation;
  if (containsAny(name, {"msword", "wordprocessing", "opendocument.text", "application/pdf", "rtf",
                         "postscript", "epub"})) {
    return FileFamily::Document;
  }
  if (containsAny(name, {"zip", "compressed", "archive", "x-tar", "x-arj", "x-lha", "x-lzh", "x-rar",
                         "x-7z", "x-zoo", "x-arc", "gzip", "bzip", "x-xz", "x-cab", "cab-compressed"})) {
    return FileFamily::Archive;
  }
  if (containsAny(name, {"executable", "x-msdownload", "x-dosexec", "x-sharedlib", "x-msi", "x-shellscript",
                         "x-ms-dos-executable", "x-bat"})) {
    return FileFamily::Executable;
  }
  if (startsWithAny(name, {"text/x-", "application/x-perl", "application/x-python", "application/javascript",
                           "application/json", "application/xml", "text/xml"})) {
    return FileFamily::SourceCode;
  }
  if (startsWithAny(name, {"text/"})) return FileFamily::Text;
  // No rule matched. fileFamilyOf then tries the type's ancestors.
  return std::nullopt;
}

}  // namespace

QIcon applicationIcon() {
  // The drawn Extract glyph is used when the theme has no such icon.
  return QIcon::fromTheme(QStringLiteral("varnoplus"), toolIcon(ToolGlyph::Extract));
}

QIcon toolIcon(ToolGlyph glyph) {
  // The glyph is captured by value, and the lambda runs once for each of the four sizes.
  return renderIcon(24.0, [glyph](QPainter& p) { drawToolGlyph(p, glyph); });
}

QIcon fileFamilyIcon(FileFamily family) {
  return renderIcon(16.0, [family](QPainter& p) { drawFileFamily(p, family); });
}

FileFamily fileFamilyOf(const QMimeType& type) {
  // An invalid type, or the database's default type, gets Generic without asking any rule.
  if (!type.isValid() || type.isDefault()) {
    return FileFamily::Generic;
  }
  // The type's own name is asked first, because it says more than any parent.
  if (auto family = familyOfName(type.name())) {
    return *family;
  }
  for (const QString& parent : type.allAncestors()) {
    // Every text type descends from text/plain and most others from octet-stream; those
    // two say least, so the nearer ancestors are asked first and they last.
    if (parent == QLatin1String("application/octet-stream")) {
      continue;
    }
    if (auto family = familyOfName(parent)) {
      return *family;
    }
  }
  // Neither the name nor any ancestor matched a rule.
  return FileFamily::Generic;
}

}  // namespace varno
