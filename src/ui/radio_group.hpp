#pragma once
// RadioGroup: a titled frame of mutually exclusive choices addressed by index, the way the
// programs' dialogs read and set them ("Extract", "Files", "&Switch", "&Method" ...).

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace varno {

class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& title, const QStringList& items, QWidget* parent = nullptr);

  // The checked item, or -1 when none is.
  int itemIndex() const;
  // Checks the item (no clicked signal); -1 or an index out of range clears the choice.
  void setItemIndex(int index);

  int count() const { return static_cast<int>(m_buttons.buttons().size()); }
  QRadioButton* button(int index) const;

 signals:
  // The user chose an item (by mouse or keyboard), even when it was already chosen.
  void clicked(int index);

 private:
  QButtonGroup m_buttons;
};

}  // namespace varno
