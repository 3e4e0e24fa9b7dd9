/*
 * Builds a status bar as a two-page stacked layout: page 0 holds one sunken label per entry of the
 * constructor's widths, followed by a stretch, and page 1 holds a single label across the full
 * width. setSimplePanel only switches the visible page, so the texts of both pages are kept
 * whichever one shows. Every label and the panel row ignore the mouse, so releases reach the frame
 * itself, which emits clicked. setWidthScale turns the stored design widths into minimum widths of
 * the panels.
 */
#include "manager/status_bar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedLayout>

#include <cmath>

namespace varno {

namespace {

// Plain text format shows markup characters such as '<' literally instead of rendering them as
// rich text.
QLabel* makePanel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  label->setContentsMargins(3, 0, 3, 0);
  label->setTextFormat(Qt::PlainText);
  // Clicks belong to the bar, not to the text.
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

TStatusBar::TStatusBar(const std::vector<int>& widths, QWidget* parent)
    : QFrame(parent), m_widths(widths) {
  setObjectName(QStringLiteral("StatusBar1"));
  m_pages = new QStackedLayout(this);
  m_pages->setContentsMargins(0, 0, 0, 0);

  auto* panelsPage = new QWidget(this);
  // The row page ignores the mouse too, so clicks between panels or on the stretch still fall
  // through to the bar.
  panelsPage->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* row = new QHBoxLayout(panelsPage);
  row->setContentsMargins(0, 1, 0, 1);
  row->setSpacing(2);
  for (std::size_t i = 0; i < m_widths.size(); ++i) {
    QLabel* panel = makePanel(panelsPage);
    panel->setObjectName(QStringLiteral("Panel%1").arg(i));
    m_panels.push_back(panel);
    row->addWidget(panel);
  }
  // The stretch takes the spare width, keeping the panels packed at the left at their own sizes.
  row->addStretch(1);
  // The order of the two addWidget calls gives the row index 0 and the single label index 1, which
  // setSimplePanel relies on.
  m_pages->addWidget(panelsPage);

  m_simple = makePanel(this);
  m_simple->setObjectName(QStringLiteral("SimpleText"));
  m_pages->addWidget(m_simple);

  // Starts the panels at their design widths and the bar on the panel row.
  setWidthScale(1.0);
  setSimplePanel(false);
}

QString TStatusBar::panelText(int index) const {
  // An out-of-range index yields an empty string; setPanelText ignores one.
  if (index < 0 || index >= panelCount()) {
    return {};
  }
  return m_panels[static_cast<std::size_t>(index)]->text();
}

void TStatusBar::setPanelText(int index, const QString& text) {
  if (index >= 0 && index < panelCount()) {
    m_panels[static_cast<std::size_t>(index)]->setText(text);
  }
}

void TStatusBar::setSimplePanel(bool simple) {
  m_simplePanel = simple;
  m_pages->setCurrentIndex(simple ? 1 : 0);
}

QString TStatusBar::simpleText() const { return m_simple->text(); }

void TStatusBar::setSimpleText(const QString& text) { m_simple->setText(text); }

void TStatusBar::setWidthScale(double scale) {
  // m_widths and m_panels have the same length because the constructor makes one panel per width.
  // Example: a width of 75 at scale 1.5 gives lround(112.5) = 113.
  for (std::size_t i = 0; i < m_panels.size(); ++i) {
    // A minimum, not a fixed width: a panel whose text needs more room takes it.
    m_panels[i]->setMinimumWidth(static_cast<int>(std::lround(m_widths[i] * scale)));
  }
}

void TStatusBar::mouseReleaseEvent(QMouseEvent* event) {
  QFrame::mouseReleaseEvent(event);
  // Requiring the release point inside the bar means a press that is dragged off before release
  // emits nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

}  // namespace varno
