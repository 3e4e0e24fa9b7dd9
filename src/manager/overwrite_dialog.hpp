#pragma once
// TfrmOverwrite: asks, for one existing file, whether an extraction may overwrite it.
//
// The main window keeps the last answer of a run and asks again only while it is none, Yes
// or No:
//
//   OverwriteAnswer answer = frmOverwrite->ask(fileName);   // modal
//
// No is the default button and has the focus, so Enter never overwrites by accident.
// Closing the dialog any other way (Esc, the window's close button) counts as "No to All",
// which never overwrites either.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace varno {

// The answers, and None for "not asked yet in this extraction".
enum class OverwriteAnswer { None = 0, Yes, No, YesToAll, NoToAll };

class TfrmOverwrite : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmOverwrite(QWidget* parent = nullptr);

  // The file the question is about (shown word-wrapped above the question).
  void setFileName(const QString& fileName);
  QString fileName() const { return m_fileName; }

  // The answer the dialog closed with.
  OverwriteAnswer answer() const;

  // Shows the dialog modally for fileName and returns the answer.
  OverwriteAnswer ask(const QString& fileName);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QString m_fileName;
  QLabel* m_label1 = nullptr;
  QPushButton* m_bitBtn2 = nullptr;
};

}  // namespace varno
