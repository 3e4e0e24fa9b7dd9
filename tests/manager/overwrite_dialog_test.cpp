/*
 * Drives the modal overwrite-confirmation dialog under a running Qt event loop and checks the
 * answer that ask() returns. Each test gets a fresh dialog from the fixture. askAndAct queues a
 * zero-delay timer before calling ask(), so the timer's callback runs inside the dialog's modal
 * loop, clicks or types there, and ask() then returns. A parameterized suite ties each of the four
 * buttons, found by object name, to its caption and answer. Separate tests pin the default button,
 * the Escape key and the text shown.
 */
#include "manager/overwrite_dialog.hpp"

#include "ui/qt_application_environment.hpp"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace varno {
namespace {

class OverwriteDialogTest : public ::testing::Test {
 protected:
  // Looks a button up by object name. It uses EXPECT rather than ASSERT because gtest's ASSERT
  // macros only compile in functions that return void.
  QPushButton* button(const char* name) {
    auto* found = dialog.findChild<QPushButton*>(QLatin1String(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }

  // Runs ask() and, once its modal loop is up, lets act() answer it.
  template <typename Act>
  OverwriteAnswer askAndAct(const QString& fileName, Act act) {
    // A zero-delay timer fires only once the event loop runs, which is the modal loop that ask()
    // starts on the next line. The capture by reference holds because ask() blocks until the
    // callback has finished.
    QTimer::singleShot(0, &dialog, [&] {
      // Inside the lambda, ASSERT only returns from the lambda, so a failure here still reaches
      // the reject() fallback below.
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
      act();
      // Should act() not close the dialog, end the loop so the test fails instead of hanging.
      if (dialog.isVisible()) {
        ADD_FAILURE() << "the dialog stayed open";
        dialog.reject();
      }
    });
    return dialog.ask(fileName);
  }

  TfrmOverwrite dialog;
};

// One row per button: its object name, the caption it must show with its mnemonic ampersand, and
// the answer ask() must return after a click on it.
struct AnswerCase {
  const char* button;
  const char* caption;
  OverwriteAnswer answer;
};

// Prints only the object name, so a failing row is named by its button and not dumped as raw
// bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.button; }

class OverwriteAnswerTest : public OverwriteDialogTest,
                            public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(OverwriteAnswerTest, EachButtonGivesItsAnswer) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(button(c.button)->text(), QLatin1String(c.caption));
  const OverwriteAnswer answer = askAndAct(QStringLiteral("/tmp/out/readme.txt"), [&] {
    QTest::mouseClick(button(c.button), Qt::LeftButton);
  });
  EXPECT_EQ(answer, c.answer);
}

// The name generator turns each row's object name into the test suffix, for example
// EachButtonGivesItsAnswer/BitBtn1.
INSTANTIATE_TEST_SUITE_P(
    Buttons, OverwriteAnswerTest,
    ::testing::Values(AnswerCase{"BitBtn1", "&Yes", OverwriteAnswer::Yes},
                      AnswerCase{"BitBtn2", "&No", OverwriteAnswer::No},
                      AnswerCase{"BitBtn3", "Yes to All", OverwriteAnswer::YesToAll},
                      AnswerCase{"BitBtn4", "No to All", OverwriteAnswer::NoToAll}),
    [](const auto& testCase) { return std::string(testCase.param.button); });

TEST_F(OverwriteDialogTest, EnterAnswersNo) {
  // Exactly one button, No, is the default, so Return cannot overwrite by accident.
  EXPECT_TRUE(button("BitBtn2")->isDefault());
  for (const char* other : {"BitBtn1", "BitBtn3", "BitBtn4"}) {
    EXPECT_FALSE(button(other)->isDefault()) << other;
  }
  const OverwriteAnswer answer = askAndAct(QStringLiteral("a.txt"), [&] {
    EXPECT_EQ(QApplication::focusWidget(), button("BitBtn2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(answer, OverwriteAnswer::No);
}

TEST_F(OverwriteDialogTest, EscapeCountsAsNoToAll) {
  const OverwriteAnswer answer =
      askAndAct(QStringLiteral("a.txt"), [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
  EXPECT_EQ(answer, OverwriteAnswer::NoToAll);
}

TEST_F(OverwriteDialogTest, ShowsTheFileAndTheQuestion) {
  const QString deep = QStringLiteral("/home/user/some/rather/deep/folder/structure/with/a/"
                                      "very_long_file_name_without_any_spaces_at_all.txt");
  askAndAct(deep, [&] {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Confirm overwrite..."));
    auto* label2 = dialog.findChild<QLabel*>(QStringLiteral("Label2"));
    ASSERT_NE(label2, nullptr);
    EXPECT_EQ(label2->text(), QStringLiteral("File exists on disk, overwrite?"));
    // A deep path wraps between folders instead of widening the dialog off the screen.
    EXPECT_LE(dialog.width(), 640);
    dialog.reject();
  });
  // fileName() still reports the path after the dialog was dismissed with reject().
  EXPECT_EQ(dialog.fileName(), deep);
}

}  // namespace
}  // namespace varno
