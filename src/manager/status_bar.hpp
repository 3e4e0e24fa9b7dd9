#pragma once
// TStatusBar: the main window's status line. It shows either a row of panels (the totals:
// files, type, unpacked, packed, ratio) or, in simple-panel mode, one text across its whole
// width (what a run is doing). A click anywhere on it is reported.

#include <QFrame>
#include <QString>

#include <vector>

class QLabel;
class QStackedLayout;

namespace varno {

class TStatusBar : public QFrame {
  Q_OBJECT

 public:
  // widths: the design width of each panel in pixels at the program's reference font; the
  // panels grow with the font and never clip their text.
  TStatusBar(const std::vector<int>& widths, QWidget* parent = nullptr);

  int panelCount() const { return static_cast<int>(m_panels.size()); }
  QString panelText(int index) const;
  void setPanelText(int index, const QString& text);

  bool simplePanel() const { return m_simplePanel; }
  void setSimplePanel(bool simple);

  QString simpleText() const;
  void setSimpleText(const QString& text);

  // Rescales the design widths (the main window calls it when its font changes).
  void setWidthScale(double scale);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::vector<int> m_widths;
  std::vector<QLabel*> m_panels;
  QLabel* m_simple = nullptr;
  QStackedLayout* m_pages = nullptr;
  bool m_simplePanel = false;
};

}  // namespace varno
