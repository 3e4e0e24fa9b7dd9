/*
 * Tests the Qt hooks that turn engine text into display text, run pending events, and show message
 * boxes over a window. The box tests let the hook run its modal loop, and a polling timer reads
 * the shown box and closes it, so no test waits for a person.
 */
#include "ui/qt_hooks.hpp"

#include "ui/qt_application_environment.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace varno {
namespace {

TEST(QtHooks, EngineLineBreaksBecomeNewlines) {
  // A lone \r becomes a newline and \r\n becomes one newline, not two.
  EXPECT_EQ(engineTextToDisplay("a.txt\r\rExtract failed\r\rOnEnd Event..."),
            QStringLiteral("a.txt\n\nExtract failed\n\nOnEnd Event..."));
  EXPECT_EQ(engineTextToDisplay("one\r\ntwo"), QStringLiteral("one\ntwo"));
  // The bytes are read as UTF-8.
  EXPECT_EQ(engineTextToDisplay("Gr\xC3\xBC\xC3\x9F" "e"), QStringLiteral("Gr\u00FC\u00DFe"));
}

TEST(QtHooks, ProcessEventsHookDeliversPendingWork) {
  bool ran = false;
  // singleShot with 0 only queues the lambda; it runs only once pending events are processed,
  // which is the hook's job.
  QTimer::singleShot(0, [&] { ran = true; });
  auto processEvents = qtProcessEventsHook();
  processEvents();
  EXPECT_TRUE(ran);
}

// Runs hook(args...) and, from inside its modal loop, reads and closes the box it shows.
struct ShownBox {
  QString title;
  QString text;
  QWidget* parent = nullptr;
};

template <typename Call>
ShownBox showAndCapture(Call&& call) {
  // Every 10 ms the timer looks for an active modal message box, copies its title, text and
  // parent, and accepts it, which ends the modal loop inside call(). The timer is local, so it
  // stops when the function returns.
  ShownBox shown;
  QTimer closer;
  closer.setInterval(10);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = {box->windowTitle(), box->text(), box->parentWidget()};
      box->accept();
    }
  });
  closer.start();
  call();
  return shown;
}

TEST(QtHooks, MessageBoxShowsTheTextOverTheWindow) {
  // The plain hook takes its box title from the application display name.
  QApplication::setApplicationDisplayName(QStringLiteral("VARNO Plus"));
  auto window = std::make_unique<QWidget>();
  auto notify = qtMessageBoxHook(window.get());
  const ShownBox shown = showAndCapture([&] { notify("x.zip\r\rError#: 25114"); });
  EXPECT_EQ(shown.text, QStringLiteral("x.zip\n\nError#: 25114"));
  EXPECT_EQ(shown.title, QStringLiteral("VARNO Plus"));
  EXPECT_EQ(shown.parent, window.get());

  auto captioned = qtCaptionedMessageBoxHook(window.get());
  const ShownBox withCaption = showAndCapture([&] { captioned("Zip Error", "Unknown Compression Method"); });
  EXPECT_EQ(withCaption.title, QStringLiteral("Zip Error"));
  EXPECT_EQ(withCaption.text, QStringLiteral("Unknown Compression Method"));
}

TEST(QtHooks, MessageBoxOutlivesItsWindow) {
  auto window = std::make_unique<QWidget>();
  auto notify = qtMessageBoxHook(window.get());
  // The window is destroyed before the hook is called; the box must then appear with no parent.
  window.reset();
  const ShownBox shown = showAndCapture([&] { notify("late"); });
  EXPECT_EQ(shown.text, QStringLiteral("late"));
  EXPECT_EQ(shown.parent, nullptr);
}

}  // namespace
}  // namespace varno
