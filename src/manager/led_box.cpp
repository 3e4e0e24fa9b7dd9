/*
 * Paints the status LED as a shaded disc and turns a left-button release over it into clicked().
 * setColor stores the colour and asks for a repaint, and paintEvent reads it back, so a new colour
 * shows from the next paint.
 */
#include "manager/led_box.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace varno {

namespace {
constexpr int kBoxWidth = 21;
constexpr qreal kLedDiameter = 11.0;
}  // namespace

TLedBox::TLedBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pbxLed"));
  setFixedWidth(kBoxWidth);
  setCursor(Qt::PointingHandCursor);
}

void TLedBox::setColor(const QColor& color) {
  m_color = color;
  update();
}

QSize TLedBox::sizeHint() const { return {kBoxWidth, kBoxWidth}; }

void TLedBox::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The disc is at most 11 px across and always 2 px smaller than the shorter side. At 21 × 21 it
  // is 11; at a height of 10 it is 8.
  const qreal diameter = std::min<qreal>(kLedDiameter, std::min(width(), height()) - 2.0);
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QRectF body(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);

  // A lit lamp: bright at the upper left, the colour itself towards the rim.
  QRadialGradient light(body.center() - QPointF(diameter / 5, diameter / 5), diameter * 0.7);
  light.setColorAt(0.0, m_color.lighter(170));
  light.setColorAt(0.6, m_color);
  light.setColorAt(1.0, m_color.darker(140));
  painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
  painter.setBrush(light);
  painter.drawEllipse(body);
}

void TLedBox::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  // The release counts only while the pointer is still inside the widget, so dragging off the LED
  // before letting go emits nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

}  // namespace varno
