#pragma once
// TGauge: the percentage gauge of the status line. A navy bar on white with the percentage
// centred on it; the part of the text over the bar is drawn in white and the rest in black,
// so the figure stays readable at every value (one text colour would vanish into the bar
// once it passes the middle).

#include <QProgressBar>

namespace varno {

class TGauge : public QProgressBar {
  Q_OBJECT

 public:
  explicit TGauge(QWidget* parent = nullptr);

  // The colours the painting uses, for tests that check the contrast.
  static QColor barColor() { return QColor(0x00, 0x00, 0x80); }
  static QColor textOverBarColor() { return Qt::white; }
  static QColor textOverBackgroundColor() { return Qt::black; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace varno
