#pragma once
// TLedBox: the status LED at the right end of the status line. Red while a run is busy,
// green while the window waits; a click on it asks the running component to stop.

#include <QColor>
#include <QWidget>

namespace varno {

class TLedBox : public QWidget {
  Q_OBJECT

 public:
  explicit TLedBox(QWidget* parent = nullptr);

  QColor color() const { return m_color; }
  // Repaints the LED in color.
  void setColor(const QColor& color);

  QSize sizeHint() const override;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QColor m_color = Qt::green;
};

}  // namespace varno
