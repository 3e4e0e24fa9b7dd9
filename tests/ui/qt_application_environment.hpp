#pragma once
// How the widget tests run.
//
// The Qt test executables are plain GoogleTest programs (GTest::gtest_main). Widgets need a
// QApplication, so this header registers a global test environment that creates one before
// the first test and deletes it after the last. Tests then build widgets, drive them with
// QtTest's input simulation (QTest::mouseMove/mouseClick/keyClick) or with events sent
// straight to the widget, and check the outcome with gtest assertions.
//
// ctest runs them under QT_QPA_PLATFORM=offscreen (the Makefile sets it); when the variable
// is unset the environment chooses offscreen itself, so a test binary started by hand on a
// machine without a display works too. Modal dialogs are never left waiting for a person:
// the dialogs take injectable hooks for their message and folder boxes, and a test that has
// to run a real modal loop closes it from a timer.
//
// Include this header from every test file of a Qt test executable; the inline variable
// registers the environment once however many files include it.

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>

namespace varno::test {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    }
    m_app = std::make_unique<QApplication>(m_argc, m_argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  char m_programName[16] = "varno-qt-tests";
  char* m_argv[2] = {m_programName, nullptr};
  int m_argc = 1;
  std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const kQtApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace varno::test
