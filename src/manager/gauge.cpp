/*
 * A progress bar painted by hand. It draws a grey frame on white, then a bar whose width is
 * proportional to value within the range. The text is drawn twice, once over the bar and once over
 * the background, each clipped to its own side.
 */
#include "manager/gauge.hpp"

#include <QPainter>

#include <algorithm>

namespace varno {

TGauge::TGauge(QWidget* parent) : QProgressBar(parent) {
  setObjectName(QStringLiteral("gauProgress"));
  setRange(0, 100);
  setValue(0);
  setTextVisible(true);
  setAlignment(Qt::AlignCenter);
}

void TGauge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect frame = rect().adjusted(0, 0, -1, -1);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.setBrush(Qt::white);
  painter.drawRect(frame);

  const QRect inside = rect().adjusted(1, 1, -1, -1);
  // The floor of 1 keeps an empty range from dividing by zero.
  const int span = std::max(1, maximum() - minimum());
  const int done = std::clamp(value() - minimum(), 0, span);
  // Widened to long long so width times done cannot overflow. With range 0..100, value 40 and an
  // inner width of 200, the bar is 80 wide.
  const int barWidth = static_cast<int>(static_cast<long long>(inside.width()) * done / span);
  const QRect bar(inside.left(), inside.top(), barWidth, inside.height());
  painter.fillRect(bar, barColor());

  if (!isTextVisible()) {
    return;
  }
  const QString label = text();
  painter.setFont(font());
  // The text twice, each pass clipped to its own side of the bar's end.
  painter.setClipRect(bar);
  painter.setPen(textOverBarColor());
  painter.drawText(inside, Qt::AlignCenter, label);
  // With a zero-width bar, bar.right() is left-1, so this clip covers the whole inside.
  painter.setClipRect(QRect(bar.right() + 1, inside.top(), inside.right() - bar.right(), inside.height()));
  painter.setPen(textOverBackgroundColor());
  painter.drawText(inside, Qt::AlignCenter, label);
}

}  // namespace varno
