#pragma once
// What the main-window tests share:
//   - ZipMember / makeZip: small ZIP archives written by Python's zipfile module (the test is
//     skipped with a message where python3 is missing);
//   - ModalAnswers: answers the window's real modal dialogs (extract, overwrite, the
//     password box) from a polling timer, in the order queued, so no test waits for a
//     person; a dialog nobody queued an answer for is closed and reported as a failure;
//   - MainWindowTest: a window whose message boxes, questions and file and folder choosers
//     only record, over a scratch folder.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "manager/main_window.hpp"
#include "ui/qt_application_environment.hpp"

namespace varno::test {

// One member of a test archive.
struct ZipMember {
  QString name;
  QByteArray data;
  bool deflate = false;
  QList<int> date{2020, 6, 15, 12, 30, 0};  // year, month, day, hour, minute, second
  QString comment;
  int megabytes = 0;  // > 0: data is this many MiB of a repeating pattern (written in chunks)
  bool badCrc = false;  // the stored CRC is wrong (in both headers)
};

inline bool havePython() { return !QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty(); }

// Writes path as a ZIP archive of members. Empty text on success, else the reason.
inline QString makeZip(const QString& path, const std::vector<ZipMember>& members) {
  static const char* const kScript = R"PY(
import json, sys, zipfile
request = json.load(sys.stdin)
with zipfile.ZipFile(request["path"], "w") as z:
    for m in request["members"]:
        info = zipfile.ZipInfo(m["name"], date_time=tuple(m["date"]))
        info.compress_type = zipfile.ZIP_DEFLATED if m["deflate"] else zipfile.ZIP_STORED
        info.comment = m["comment"].encode()
        if m["megabytes"]:
            chunk = bytes((i * 7 + 3) & 0xFF for i in range(1 << 20))
            with z.open(info, "w") as out:
                for _ in range(m["megabytes"]):
                    out.write(chunk)
        else:
            z.writestr(info, bytes.fromhex(m["hex"]))
bad = [m["name"] for m in request["members"] if m["badCrc"]]
if bad:
    data = bytearray(open(request["path"], "rb").read())
    with zipfile.ZipFile(request["path"]) as z:
        infos = {i.filename: i for i in z.infolist()}
        start = z.start_dir
    for name in bad:
        data[infos[name].header_offset + 14] ^= 0xFF
    pos = start
    while data[pos:pos + 4] == b"PK\x01\x02":
        n = int.from_bytes(data[pos + 28:pos + 30], "little")
        e = int.from_bytes(data[pos + 30:pos + 32], "little")
        c = int.from_bytes(data[pos + 32:pos + 34], "little")
        if data[pos + 46:pos + 46 + n].decode() in bad:
            data[pos + 16] ^= 0xFF
        pos += 46 + n + e + c
    open(request["path"], "wb").write(data)
)PY";
  QJsonArray list;
  for (const ZipMember& m : members) {
    QJsonObject o;
    o[QStringLiteral("name")] = m.name;
    o[QStringLiteral("hex")] = QString::fromLatin1(m.data.toHex());
    o[QStringLiteral("deflate")] = m.deflate;
    QJsonArray date;
    for (int part : m.date) date.append(part);
    o[QStringLiteral("date")] = date;
    o[QStringLiteral("comment")] = m.comment;
    o[QStringLiteral("megabytes")] = m.megabytes;
    o[QStringLiteral("badCrc")] = m.badCrc;
    list.append(o);
  }
  QJsonObject request;
  request[QStringLiteral("path")] = path;
  request[QStringLiteral("members")] = list;

  QProcess python;
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kScript)});
  if (!python.waitForStarted()) return QStringLiteral("python3 did not start");
  python.write(QJsonDocument(request).toJson());
  python.closeWriteChannel();
  if (!python.waitForFinished(120000) || python.exitCode() != 0) {
    return QStringLiteral("python3 failed: ") + QString::fromLocal8Bit(python.readAllStandardError());
  }
  return {};
}

inline QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Answers modal dialogs in the order they were queued.
class ModalAnswers {
 public:
  using Action = std::function<void(QWidget* dialog)>;

  ModalAnswers() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    m_timer.start();
  }
  ~ModalAnswers() {
    QObject::disconnect(m_finished);
    EXPECT_TRUE(m_answers.empty()) << m_answers.size() << " queued answer(s) were never used";
  }

  // The next modal dialog must be a T; action answers it (and must close it).
  template <typename T>
  void queue(std::function<void(T*)> action) {
    m_answers.push_back({T::staticMetaObject.className(), [action](QWidget* dialog) {
                           T* typed = qobject_cast<T*>(dialog);
                           ASSERT_NE(typed, nullptr);
                           action(typed);
                         }});
  }

  // Class names of the dialogs answered so far, in order.
  const QStringList& answered() const { return m_answered; }

 private:
  struct Answer {
    QString className;
    Action action;
  };

  void tick() {
    // One dialog at a time: wait until the one answered last has finished. The dialogs are
    // reused, so the same widget may be up again for the next question.
    if (m_current) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (m_answers.empty() || !modal->inherits(m_answers.front().className.toLatin1().constData())) {
      ADD_FAILURE() << "unexpected modal dialog " << modal->metaObject()->className() << " \""
                    << modal->windowTitle().toStdString() << "\"";
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else modal->close();
      return;
    }
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    m_current = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      m_finished = QObject::connect(dialog, &QDialog::finished, [this] {
        QObject::disconnect(m_finished);
        m_current = nullptr;
      });
    } else {
      m_current = nullptr;
    }
    m_answered << answer.className;
    answer.action(modal);
  }

  QTimer m_timer;
  std::deque<Answer> m_answers;
  QPointer<QWidget> m_current;
  QMetaObject::Connection m_finished;
  QStringList m_answered;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!havePython()) GTEST_SKIP() << "python3 is needed to write the test archives";
    ASSERT_TRUE(scratch.isValid());
    root = QDir(scratch.path()).canonicalPath();
    savedCurrentFolder = QDir::currentPath();
    window = std::make_unique<TfrmMain>();
    TfrmMain::Dialogs dialogs;
    dialogs.showMessage = [this](QWidget*, const QString& text) { messages << text; };
    dialogs.askYesNo = [this](QWidget*, const QString& text) {
      questions << text;
      return answerYes;
    };
    dialogs.askPassword = [this](QWidget*, const QString& caption, const QString& prompt, QString& password) {
      passwordPrompts << caption + QLatin1Char('|') + prompt;
      if (passwordAnswers.empty()) return false;
      password = passwordAnswers.front();
      passwordAnswers.pop_front();
      return true;
    };
    dialogs.chooseFile = [this](QWidget*, const TfrmMain::FileDialogRequest& request) {
      fileRequests.push_back(request);
      return chosenFile;
    };
    dialogs.chooseFolder = [this](QWidget*, const QString& title) {
      folderQuestions << title;
      return chosenFolder;
    };
    window->setDialogs(dialogs);
  }

  void TearDown() override {
    window.reset();
    // Choosing an archive makes its folder the current one; the next test starts clean.
    QDir::setCurrent(savedCurrentFolder);
  }

  QString path(const QString& relative) const { return root + QLatin1Char('/') + relative; }

  // Writes the archive under the scratch folder and returns its path (fails the test when
  // it cannot be made).
  QString archive(const QString& name, const std::vector<ZipMember>& members) {
    const QString file = path(name);
    const QString error = makeZip(file, members);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return file;
  }

  // Starts the window the way the program does, with one archive on the command line.
  void openAtStart(const QString& file) { window->FormCreate({file}); }

  QStringList messages;
  QStringList questions;
  QStringList passwordPrompts;
  std::deque<QString> passwordAnswers;
  std::vector<TfrmMain::FileDialogRequest> fileRequests;
  QString chosenFile;
  QStringList folderQuestions;  // titles of the folder choosers shown
  QString chosenFolder;
  bool answerYes = false;

  QTemporaryDir scratch;
  QString root;
  QString savedCurrentFolder;
  std::unique_ptr<TfrmMain> window;
};

}  // namespace varno::test
