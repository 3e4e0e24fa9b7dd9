/*
 * Builds a titled box with one radio button per list entry, each registered in the owned
 * QButtonGroup with its list position as id, so checkedId, button(index) and the clicked signal
 * all use item indexes. setItemIndex checks a button directly or, for an index with no button,
 * unchecks the current one.
 */
#include "ui/radio_group.hpp"

#include <QVBoxLayout>

namespace varno {

RadioGroup::RadioGroup(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), m_buttons(this) {
  auto* layout = new QVBoxLayout(this);
  for (int index = 0; index < items.size(); ++index) {
    auto* radio = new QRadioButton(items[index], this);
    m_buttons.addButton(radio, index);
    layout->addWidget(radio);
  }
  connect(&m_buttons, &QButtonGroup::idClicked, this, &RadioGroup::clicked);
}

int RadioGroup::itemIndex() const { return m_buttons.checkedId(); }

void RadioGroup::setItemIndex(int index) {
  if (QRadioButton* radio = button(index)) {
    radio->setChecked(true);
    return;
  }
  // An exclusive group never lets the last checked button go; lift that for a moment.
  if (QAbstractButton* checked = m_buttons.checkedButton()) {
    m_buttons.setExclusive(false);
    checked->setChecked(false);
    m_buttons.setExclusive(true);
  }
}

QRadioButton* RadioGroup::button(int index) const {
  return qobject_cast<QRadioButton*>(m_buttons.button(index));
}

}  // namespace varno
