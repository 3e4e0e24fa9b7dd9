#include "manager/overwrite_dialog.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace varno {

namespace {

// A path has few spaces, so plain word wrapping would stretch the dialog across the screen
// for a deep one. A zero-width space after each separator lets it break between folders.
QString breakablePath(const QString& path) {
  QString shown = path.toHtmlEscaped();
  shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
  shown.replace(QLatin1Char('\\'), QStringLiteral("\\\u200B"));
  return shown;
}

// Answers close the dialog with codes of their own, apart from QDialog's Rejected (0) and
// Accepted (1), so no other way of closing can pass for an answer.
constexpr int kAnswerResultBase = 100;

}  // namespace

TfrmOverwrite::TfrmOverwrite(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setWindowTitle(QStringLiteral("Confirm overwrite..."));
  setObjectName(QStringLiteral("frmOverwrite"));

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);

  m_label1 = new QLabel(this);
  m_label1->setObjectName(QStringLiteral("Label1"));
  m_label1->setWordWrap(true);
  m_label1->setTextFormat(Qt::RichText);
  m_label1->setMinimumWidth(320);
  m_label1->setMaximumWidth(480);
  QFont bold = m_label1->font();
  bold.setBold(true);
  m_label1->setFont(bold);

  auto* label2 = new QLabel(QStringLiteral("File exists on disk, overwrite?"), this);
  label2->setObjectName(QStringLiteral("Label2"));

  auto* bitBtn1 = new QPushButton(QStringLiteral("&Yes"), this);
  bitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  m_bitBtn2 = new QPushButton(QStringLiteral("&No"), this);
  m_bitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  auto* bitBtn3 = new QPushButton(QStringLiteral("Yes to All"), this);
  bitBtn3->setObjectName(QStringLiteral("BitBtn3"));
  auto* bitBtn4 = new QPushButton(QStringLiteral("No to All"), this);
  bitBtn4->setObjectName(QStringLiteral("BitBtn4"));
  // No is the default button and takes the focus when the dialog opens, so Enter answers
  // No; a button the user moved the focus to answers Enter itself.
  m_bitBtn2->setDefault(true);

  const auto answerWith = [this](OverwriteAnswer answer) {
    return [this, answer] { done(kAnswerResultBase + static_cast<int>(answer)); };
  };
  connect(bitBtn1, &QPushButton::clicked, this, answerWith(OverwriteAnswer::Yes));
  connect(m_bitBtn2, &QPushButton::clicked, this, answerWith(OverwriteAnswer::No));
  connect(bitBtn3, &QPushButton::clicked, this, answerWith(OverwriteAnswer::YesToAll));
  connect(bitBtn4, &QPushButton::clicked, this, answerWith(OverwriteAnswer::NoToAll));

  auto* text = new QVBoxLayout;
  text->addWidget(m_label1);
  text->addWidget(label2);
  auto* top = new QHBoxLayout;
  top->addWidget(icon);
  top->addLayout(text, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {bitBtn1, m_bitBtn2, bitBtn3, bitBtn4}) {
    buttons->addWidget(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // A fixed dialog border: the dialog takes the size its contents need.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfrmOverwrite::setFileName(const QString& fileName) {
  m_fileName = fileName;
  m_label1->setText(breakablePath(fileName));
}

OverwriteAnswer TfrmOverwrite::answer() const {
  // Anything but an answer button (Esc, the close button) reads as No to All.
  switch (result() - kAnswerResultBase) {
    case static_cast<int>(OverwriteAnswer::Yes):
      return OverwriteAnswer::Yes;
    case static_cast<int>(OverwriteAnswer::No):
      return OverwriteAnswer::No;
    case static_cast<int>(OverwriteAnswer::YesToAll):
      return OverwriteAnswer::YesToAll;
    default:
      return OverwriteAnswer::NoToAll;
  }
}

OverwriteAnswer TfrmOverwrite::ask(const QString& fileName) {
  setFileName(fileName);
  exec();
  return answer();
}

void TfrmOverwrite::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) {
    if (QScreen* where = screen()) {
      move(where->availableGeometry().center() - rect().center());
    }
    m_bitBtn2->setFocus();
  }
}

}  // namespace varno
