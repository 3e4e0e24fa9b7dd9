#include "ui/rebar.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace varno {

namespace {

// The grip is a 6-pixel-wide raised strip 4 pixels in from the top, left and bottom.
constexpr int kGripLeft = 4;
constexpr int kGripTop = 4;
constexpr int kGripRight = 10;   // exclusive
constexpr int kGripInset = 4;    // from the bottom edge
constexpr int kCaptionLeft = 16;

struct EdgeColours {
  QColor topLeft;
  QColor bottomRight;
};

// The classic 3-D edge colours: an outer line uses the light/dark-shadow pair when raised
// and shadow/highlight when lowered; an inner line uses highlight/shadow when raised and
// dark-shadow/light when lowered. The default (outer lowered, inner raised) gives an etched
// frame.
EdgeColours outerColours(const QPalette& palette, TEdgeStyle style) {
  if (style == esRaised) {
    return {palette.color(QPalette::Midlight), palette.color(QPalette::Shadow)};
  }
  return {palette.color(QPalette::Dark), palette.color(QPalette::Light)};
}

EdgeColours innerColours(const QPalette& palette, TEdgeStyle style) {
  if (style == esRaised) {
    return {palette.color(QPalette::Light), palette.color(QPalette::Dark)};
  }
  return {palette.color(QPalette::Shadow), palette.color(QPalette::Midlight)};
}

// Draws one 1-pixel line of the edge on the chosen sides of rect (inclusive corners) and
// moves those sides inwards by one pixel.
void drawEdgeLine(QPainter& painter, QRect& rect, TEdgeBorders sides, const EdgeColours& colours) {
  if (rect.isEmpty()) {
    return;
  }
  if (sides & ebRight) {
    painter.setPen(colours.bottomRight);
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
  }
  if (sides & ebBottom) {
    painter.setPen(colours.bottomRight);
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
  }
  if (sides & ebLeft) {
    painter.setPen(colours.topLeft);
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom() - ((sides & ebBottom) ? 1 : 0));
  }
  if (sides & ebTop) {
    painter.setPen(colours.topLeft);
    painter.drawLine(rect.left(), rect.top(), rect.right() - ((sides & ebRight) ? 1 : 0), rect.top());
  }
  rect.adjust((sides & ebLeft) ? 1 : 0, (sides & ebTop) ? 1 : 0, (sides & ebRight) ? -1 : 0,
              (sides & ebBottom) ? -1 : 0);
}

}  // namespace

TRebar::TRebar(QWidget* parent) : QWidget(parent) {
  // Cursor and hover flags follow the mouse even while no button is held.
  setMouseTracking(true);
  // The bar paints its own edge, grip and caption over the parent's background; it never
  // fills its background, so the window colour shows through as on a plain panel.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setGeometry(0, 0, 45, 45);
}

void TRebar::setBorderWidth(int width) {
  if (width != m_borderWidth) {
    m_borderWidth = width;
    update();
  }
}

void TRebar::setEdgeBorders(TEdgeBorders borders) {
  if (borders != m_edgeBorders) {
    m_edgeBorders = borders;
    update();
  }
}

void TRebar::setEdgeInner(TEdgeStyle style) {
  if (style != m_edgeInner) {
    m_edgeInner = style;
    update();
  }
}

void TRebar::setEdgeOuter(TEdgeStyle style) {
  if (style != m_edgeOuter) {
    m_edgeOuter = style;
    update();
  }
}

void TRebar::setCaption(const QString& caption) {
  if (caption != m_caption) {
    m_caption = caption;
    updateGeometry();
    update();
  }
}

QRect TRebar::captionRect() const {
  if (m_caption.isEmpty()) {
    return {};
  }
  const int textWidth = QFontMetrics(font()).horizontalAdvance(m_caption);
  return {kCaptionLeft, 0, textWidth, height()};
}

QRect TRebar::gripRect() const {
  return QRect(QPoint(kGripLeft, kGripTop), QPoint(kGripRight - 1, height() - kGripInset - 1));
}

QSize TRebar::sizeHint() const {
  const QRect caption = captionRect();
  const int width = caption.isEmpty() ? 45 : caption.right() + 1 + kCaptionLeft;
  return {width, 45};
}

void TRebar::drawEdge(QPainter& painter, QRect& rect) const {
  const QPalette& colours = palette();
  if (m_edgeOuter != esNone) {
    drawEdgeLine(painter, rect, m_edgeBorders, outerColours(colours, m_edgeOuter));
  }
  if (m_edgeInner != esNone) {
    drawEdgeLine(painter, rect, m_edgeBorders, innerColours(colours, m_edgeInner));
  }
}

void TRebar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPalette& colours = palette();

  QRect client = rect();
  drawEdge(painter, client);

  // Grip: a face-coloured strip framed light at the top-left and dark at the bottom-right,
  // with a dark and a light line down its middle.
  const QRect grip = gripRect();
  if (grip.height() > 0) {
    const QColor highlight = colours.color(QPalette::Light);
    const QColor shadow = colours.color(QPalette::Dark);
    painter.fillRect(grip, colours.color(QPalette::Button));
    painter.setPen(highlight);
    painter.drawLine(grip.left(), grip.top(), grip.right() - 1, grip.top());
    painter.drawLine(grip.left(), grip.top(), grip.left(), grip.bottom() - 1);
    painter.setPen(shadow);
    painter.drawLine(grip.right(), grip.top(), grip.right(), grip.bottom());
    painter.drawLine(grip.left(), grip.bottom(), grip.right(), grip.bottom());
    const int lastRow = height() - kGripInset - 1;
    painter.setPen(shadow);
    painter.drawLine(6, kGripTop, 6, lastRow);
    painter.setPen(highlight);
    painter.drawLine(7, kGripTop, 7, lastRow - 1);
  }

  if (!m_caption.isEmpty()) {
    painter.setFont(font());
    painter.setPen(colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
    const QFontMetrics metrics(font());
    const int top = (height() - metrics.height()) / 2;
    painter.drawText(kCaptionLeft, top + metrics.ascent(), m_caption);
  }
}

void TRebar::trackPoint(const QPoint& point) {
  m_overCaption = captionRect().contains(point);
  m_overGrip = gripRect().contains(point);
  if (m_overCaption) {
    setCursor(Qt::PointingHandCursor);
  } else if (m_overGrip) {
    setCursor(Qt::SizeHorCursor);
  } else {
    unsetCursor();
  }
}

void TRebar::mouseMoveEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  trackPoint(point);
  if (OnMouseMove) {
    OnMouseMove(*this, event->modifiers(), point.x(), point.y());
  }
}

void TRebar::mousePressEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  // A press normally follows a move to the same point; tracking it here as well keeps the
  // routing right when no move came first (a window that appeared under the mouse, touch).
  trackPoint(point);
  m_leftPressed = event->button() == Qt::LeftButton;
  if (!m_overGrip) {
    return;
  }
  if (OnRebarClick) {
    OnRebarClick(*this, event->button(), event->modifiers(), point.x(), point.y());
  } else if (OnMouseDown) {
    OnMouseDown(*this, event->button(), event->modifiers(), point.x(), point.y());
  }
}

void TRebar::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint point = event->position().toPoint();
  trackPoint(point);
  // A click is a left press and release that both happen on the bar; it comes before the
  // release is routed, as for any control.
  if (event->button() == Qt::LeftButton && m_leftPressed) {
    m_leftPressed = false;
    if (rect().contains(point) && OnClick) {
      OnClick(*this);
    }
  }
  if (!m_overCaption) {
    return;
  }
  if (OnCaptionClick) {
    OnCaptionClick(*this, event->button(), event->modifiers(), point.x(), point.y());
  } else if (OnMouseUp) {
    OnMouseUp(*this, event->button(), event->modifiers(), point.x(), point.y());
  }
}

void TRebar::changeEvent(QEvent* event) {
  // The caption rectangle depends on the font; a new font moves the hand-cursor area.
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    update();
  }
  QWidget::changeEvent(event);
}

}  // namespace varno
