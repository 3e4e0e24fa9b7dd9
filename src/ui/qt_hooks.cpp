#include "ui/qt_hooks.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace varno {

std::function<void()> qtProcessEventsHook() {
  return [] { QCoreApplication::processEvents(); };
}

QString engineTextToDisplay(const std::string& text) {
  QString display = QString::fromStdString(text);
  display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return display;
}

std::function<void(const std::string& caption, const std::string& text)> qtCaptionedMessageBoxHook(
    QWidget* parent) {
  // The window may be destroyed before a late message arrives; QPointer then reads null and
  // the box is shown without a parent instead of over a dangling one.
  QPointer<QWidget> owner(parent);
  return [owner](const std::string& caption, const std::string& text) {
    QString title = engineTextToDisplay(caption);
    if (title.isEmpty()) {
      title = QGuiApplication::applicationDisplayName();
    }
    QMessageBox::information(owner.data(), title, engineTextToDisplay(text));
  };
}

bool qtAskPassword(QWidget* parent, const QString& caption, const QString& prompt, QString& text) {
  bool ok = false;
  const QString typed = QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, text, &ok);
  if (ok) {
    text = typed;
  }
  return ok;
}

std::function<void(const std::string& text)> qtMessageBoxHook(QWidget* parent) {
  auto captioned = qtCaptionedMessageBoxHook(parent);
  return [captioned](const std::string& text) { captioned(std::string(), text); };
}

}  // namespace varno
