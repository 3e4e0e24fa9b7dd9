#pragma once
// TRebar: the flat caption bar both programs place at the top of their main window.
//
// The bar paints a 3-D edge, a vertical grip at its left end and an optional caption.
// A press on the grip and a release on the caption are reported through their own events;
// every other press and release is swallowed, so a handler never sees clicks on the
// empty parts of the bar. Tool buttons placed on the bar as children get their own mouse
// events as usual.

#include <QFlags>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

namespace varno {

// Sides of the bar that carry the 3-D edge.
enum TEdgeBorder : unsigned {
  ebLeft = 1u << 0,
  ebTop = 1u << 1,
  ebRight = 1u << 2,
  ebBottom = 1u << 3,
};
Q_DECLARE_FLAGS(TEdgeBorders, TEdgeBorder)
Q_DECLARE_OPERATORS_FOR_FLAGS(TEdgeBorders)

// Style of one of the two edge lines (the outer line and the inner line inside it).
enum TEdgeStyle { esNone, esRaised, esLowered };

class TRebar : public QWidget {
  Q_OBJECT

 public:
  // Sender, Button, Shift, X, Y: the mouse-button event signature.
  using TMouseEvent =
      std::function<void(TRebar& sender, Qt::MouseButton button, Qt::KeyboardModifiers shift,
                         int x, int y)>;
  // Sender, Shift, X, Y.
  using TMouseMoveEvent =
      std::function<void(TRebar& sender, Qt::KeyboardModifiers shift, int x, int y)>;
  using TNotifyEvent = std::function<void(TRebar& sender)>;

  explicit TRebar(QWidget* parent = nullptr);

  int BorderWidth() const { return m_borderWidth; }
  void setBorderWidth(int width);

  TEdgeBorders EdgeBorders() const { return m_edgeBorders; }
  void setEdgeBorders(TEdgeBorders borders);

  TEdgeStyle EdgeInner() const { return m_edgeInner; }
  void setEdgeInner(TEdgeStyle style);

  TEdgeStyle EdgeOuter() const { return m_edgeOuter; }
  void setEdgeOuter(TEdgeStyle style);

  QString Caption() const { return m_caption; }
  void setCaption(const QString& caption);

  // Where the caption text lies (empty while the caption is empty) and where the grip lies.
  QRect captionRect() const;
  QRect gripRect() const;

  bool isOverCaption() const { return m_overCaption; }
  bool isOverGrip() const { return m_overGrip; }

  QSize sizeHint() const override;

  // Events. An empty function is an unassigned event.
  TNotifyEvent OnClick;          // a left click that is pressed and released on the bar
  TMouseEvent OnMouseDown;       // a press on the grip while OnRebarClick is unassigned
  TMouseMoveEvent OnMouseMove;   // every move over the bar
  TMouseEvent OnMouseUp;         // a release on the caption while OnCaptionClick is unassigned
  TMouseEvent OnRebarClick;      // a press on the grip
  TMouseEvent OnCaptionClick;    // a release on the caption

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Brings the over-caption and over-grip flags and the cursor up to date for a point.
  void trackPoint(const QPoint& point);
  void drawEdge(class QPainter& painter, QRect& rect) const;

  int m_borderWidth = 0;
  TEdgeBorders m_edgeBorders = ebLeft | ebTop | ebRight | ebBottom;
  TEdgeStyle m_edgeInner = esRaised;
  TEdgeStyle m_edgeOuter = esLowered;
  QString m_caption;
  bool m_overCaption = false;
  bool m_overGrip = false;
  bool m_leftPressed = false;  // a left press started on the bar (for OnClick)
};

}  // namespace varno
