/*
 * Drives the extract dialog through its real child widgets, which it finds by object name. A
 * lambda replaces each of its three hooks: the error box, the folder picker and the query that
 * asks whether the archive list has selected rows. Each lambda writes into a fixture field, so a
 * test sets an answer first and then reads what the dialog did with it. SetUp builds a scratch
 * folder tree and points the dialog at its target folder. Each test may then show the dialog, type
 * or click, and check the radio choices, the folder, the dialog result and any recorded errors. A
 * table of cases checks the rule that keeps "Selected Files" only while rows are selected.
 */
#include "manager/extract_dialog.hpp"

#include "ui/qt_application_environment.hpp"
#include "ui/radio_group.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace varno {
namespace {

// A dialog whose error box and folder picker only record, over a scratch folder tree:
//   <tmp>/target/   with the files a.txt and b.txt
//   <tmp>/other/
class ExtractDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.isValid());
    // canonicalPath resolves symlinks and dot parts, so target() can be compared string for string
    // with the folder the dialog reports, even where the temporary folder's path runs through a
    // link.
    root = QDir(scratch.path()).canonicalPath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("target")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("other")));
    // The two files are created empty. Opening them for writing is enough to create them, and each
    // QFile closes when it leaves scope. GreyedFileListShowsTheFolderFiles counts exactly these
    // two rows.
    for (const char* name : {"a.txt", "b.txt"}) {
      QFile file(root + QStringLiteral("/target/") + QLatin1String(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    dialog = std::make_unique<TfrmExtract>();
    // The query reads listHasSelection each time the dialog asks, so a test can change the field
    // between two openings, as EveryOpeningLooksAtTheSelectionAgain does.
    dialog->setSelectionQuery([this] { return listHasSelection; });
    dialog->setErrorBox([this](QWidget*, const QString& text) { errors.push_back(text); });
    // The picker records where it was asked to start and returns pickerAnswer. An empty answer
    // plays the part of a cancelled picker in NewFolderPicksFromTheListFolder.
    dialog->setFolderPicker([this](QWidget*, const QString& start) {
      pickerStartedAt.push_back(start);
      return pickerAnswer;
    });
    // setFolder returns false for a folder that does not exist (SettingAMissingFolderIsRefused),
    // so this assertion ends the test at once if the scratch tree is broken.
    ASSERT_TRUE(dialog->setFolder(target()));
  }

  void open() {
    // The wait for the window to be exposed lets focus, text selection and mouse clicks act on
    // mapped widgets, and the tests check all three.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  }

  // EXPECT_NE is used here rather than ASSERT_NE, because an ASSERT macro returns void and cannot
  // be used in a function that returns a pointer. A missing child is recorded as a failure and
  // comes back as null.
  template <typename T>
  T* child(const char* name) const {
    T* widget = dialog->findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* edit1() const { return child<QLineEdit>("Edit1"); }
  RadioGroup* radioGroup1() const { return child<RadioGroup>("RadioGroup1"); }
  RadioGroup* radioGroup2() const { return child<RadioGroup>("RadioGroup2"); }
  // Clicks a radio button on its indicator (a click on the empty part right of a stretched
  // button's label would not count) and checks the group saw the click.
  static void clickRadio(RadioGroup* group, int item) {
    // The counting connection lives only for this one click. It is disconnected before the local
    // clicks variable it captures by reference goes out of scope. The click lands 8 pixels from
    // the left edge, where the indicator is drawn.
    int clicks = 0;
    const auto counter = QObject::connect(group, &RadioGroup::clicked, [&](int) { ++clicks; });
    QRadioButton* radio = group->button(item);
    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
    QObject::disconnect(counter);
    EXPECT_EQ(clicks, 1) << "the click missed " << radio->text().toStdString();
  }
  void clickExtract() { QTest::mouseClick(child<QPushButton>("BitBtn1"), Qt::LeftButton); }

  QString target() const { return root + QStringLiteral("/target"); }

  // Members are destroyed in reverse order, so the dialog goes first, then root, and the scratch
  // folder tree is deleted last.
  QTemporaryDir scratch;
  QString root;
  std::unique_ptr<TfrmExtract> dialog;
  // false by default, so the dialog opens on "All Files" unless a test says otherwise.
  bool listHasSelection = false;
  std::vector<QString> errors;
  std::vector<QString> pickerStartedAt;
  // Empty by default, which the picker lambda returns as a cancel.
  QString pickerAnswer;
};

// The starting state: the whole folder text selected and focused, both check options on,
// "&Extract" as the default button, and the file list greyed out.
TEST_F(ExtractDialogTest, OpensWithTheFolderTextSelectedAndTheDesignChoices) {
  open();
  EXPECT_EQ(edit1()->text(), target());
  EXPECT_EQ(edit1()->selectedText(), target());
  EXPECT_TRUE(edit1()->hasFocus());
  EXPECT_TRUE(dialog->confirmOverwrite());
  EXPECT_TRUE(dialog->restoreOriginalFolders());
  EXPECT_TRUE(child<QPushButton>("BitBtn1")->isDefault());
  EXPECT_FALSE(child<QListView>("FileListBox1")->isEnabled());
}

// The "Extract" choice at opening and after each click, with and without selected rows.
struct ChoiceCase {
  // Item indices as the captions test shows them: RadioGroup1 has 0 "Selected Files" and 1 "All
  // Files", and RadioGroup2 has 0 "Overwrite Existing" and 1 "Confirm Overwrite".
  const char* name;
  bool listHasSelection;
  int shownAtOpening;        // RadioGroup1 right after the dialog opens
  int clickGroup;            // 1 or 2: which group the user clicks
  int clickItem;
  int afterClick;            // RadioGroup1 after the click
};

// googletest calls this to print a parameter, so a failing case shows by its name rather than as
// raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ExtractChoiceTest : public ExtractDialogTest, public ::testing::WithParamInterface<ChoiceCase> {};

// Example, NoSelectionFallsBackToAll: with no selected rows the dialog opens on item 1 (All
// Files). A click on item 0 (Selected Files) of group 1 still leaves group 1 on item 1, and
// extractAll() is true.
TEST_P(ExtractChoiceTest, SelectedFilesOnlyWhileRowsAreSelected) {
  const ChoiceCase& c = GetParam();
  listHasSelection = c.listHasSelection;
  open();
  EXPECT_EQ(radioGroup1()->itemIndex(), c.shownAtOpening);

  clickRadio(c.clickGroup == 1 ? radioGroup1() : radioGroup2(), c.clickItem);
  EXPECT_EQ(radioGroup1()->itemIndex(), c.afterClick);
  // extractAll() must agree with the radio group: true exactly when "All Files" is shown.
  EXPECT_EQ(dialog->extractAll(), c.afterClick == TfrmExtract::eiAllFiles);
}

// The last lambda names each instance after the name field, so those names must be unique and
// valid as test name identifiers.
INSTANTIATE_TEST_SUITE_P(
    Choices, ExtractChoiceTest,
    ::testing::Values(
        ChoiceCase{"NoSelectionFallsBackToAll", false, 1, 1, 0, 1},
        ChoiceCase{"NoSelectionAllStays", false, 1, 1, 1, 1},
        ChoiceCase{"SelectionOpensOnSelected", true, 0, 1, 1, 1},
        ChoiceCase{"SelectionKeepsSelected", true, 0, 1, 0, 0},
        ChoiceCase{"FilesGroupLeavesSelectedWithSelection", true, 0, 2, 0, 0}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// setItemIndex sets the choice without a click, so the rule has not run yet. The click in
// RadioGroup2 alone must make it run. With listHasSelection false, it moves group 1 back to All
// Files and also turns off confirmOverwrite.
TEST_F(ExtractDialogTest, AClickInTheFilesGroupAlsoAppliesTheRule) {
  open();
  // "Selected Files" set behind the rule's back (the rows were deselected meanwhile).
  radioGroup1()->setItemIndex(TfrmExtract::eiSelectedFiles);
  clickRadio(radioGroup2(), TfrmExtract::fiOverwriteExisting);
  EXPECT_EQ(radioGroup1()->itemIndex(), TfrmExtract::eiAllFiles);
  EXPECT_FALSE(dialog->confirmOverwrite());
}

TEST_F(ExtractDialogTest, EveryOpeningLooksAtTheSelectionAgain) {
  listHasSelection = true;
  open();
  EXPECT_EQ(radioGroup1()->itemIndex(), TfrmExtract::eiSelectedFiles);
  // reject() hides the dialog. The second open() then shows the same dialog object again, which
  // must ask the selection query afresh.
  dialog->reject();
  listHasSelection = false;
  open();
  EXPECT_EQ(radioGroup1()->itemIndex(), TfrmExtract::eiAllFiles);
}

TEST_F(ExtractDialogTest, MissingFolderKeepsTheDialogOpenWithTheMessage) {
  open();
  // The missing path is three levels deep. The final check that it still does not exist covers any
  // part of the path being created along the way.
  const QString missing = root + QStringLiteral("/no/such/folder");
  edit1()->setText(missing);
  clickExtract();
  EXPECT_EQ(errors, std::vector<QString>{QStringLiteral("Directory not found.")});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  // After the error the whole text is selected again, so the user can type over it. The dialog's
  // folder stays at target().
  EXPECT_EQ(edit1()->selectedText(), missing);
  EXPECT_EQ(dialog->folder(), target());
  EXPECT_FALSE(QFileInfo::exists(missing));  // nothing was created on the way

  // A file is no folder either; Enter in the folder text presses "&Extract".
  edit1()->setText(target() + QStringLiteral("/a.txt"));
  // Return reaches the default button, so this is the second click of Extract and records a second
  // error, because a.txt is a file and not a folder.
  QTest::keyClick(edit1(), Qt::Key_Return);
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ExtractDialogTest, EmptyFolderTextDoesNothing) {
  open();
  edit1()->clear();
  // An empty folder text neither reports an error nor closes the dialog.
  clickExtract();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ExtractDialogTest, ExistingFolderClosesWithOkAndBecomesTheListFolder) {
  open();
  // The path has ".." and a trailing slash. folder() and extractDir() must both come back cleaned
  // to root + "/other", with no trailing slash.
  edit1()->setText(root + QStringLiteral("/target/../other/"));
  clickExtract();
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  const QString other = root + QStringLiteral("/other");
  EXPECT_EQ(dialog->folder(), other);
  EXPECT_EQ(dialog->extractDir(), other);
}

TEST_F(ExtractDialogTest, HomeShorthandIsAFolder) {
  open();
  // "~" must be taken as the home folder. The expected value is cleaned because homePath may carry
  // extra separators.
  edit1()->setText(QStringLiteral("~"));
  clickExtract();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(dialog->extractDir(), QDir::cleanPath(QDir::homePath()));
}

TEST_F(ExtractDialogTest, ChoosingInTheTreeFillsTheFolderText) {
  open();
  auto* tree = child<QTreeView>("DirectoryListBox1");
  auto* model = qobject_cast<QFileSystemModel*>(tree->model());
  ASSERT_NE(model, nullptr);
  const QString other = root + QStringLiteral("/other");
  // Making a tree row current is enough to update both the dialog's folder and the folder text. No
  // click is needed.
  tree->setCurrentIndex(model->index(other));
  EXPECT_EQ(dialog->folder(), other);
  EXPECT_EQ(edit1()->text(), other);
}

TEST_F(ExtractDialogTest, TreeOpensDownToTheFolderAndShowsIt) {
  open();
  auto* tree = child<QTreeView>("DirectoryListBox1");
  auto* model = qobject_cast<QFileSystemModel*>(tree->model());
  ASSERT_NE(model, nullptr);
  const QModelIndex here = model->index(target());
  // The folders load in the background; the tree has to follow them down and scroll.
  const bool shown = QTest::qWaitFor(
      [&] {
        return tree->currentIndex() == here &&
               tree->viewport()->rect().contains(tree->visualRect(here));
      },
      5000);
  EXPECT_TRUE(shown) << "current " << model->filePath(tree->currentIndex()).toStdString();
  // The walk stops at the tree's root index, because that index is never shown as a row and so is
  // never expanded. Every other ancestor of the target must be open.
  for (QModelIndex up = here.parent(); up.isValid() && up != tree->rootIndex(); up = up.parent()) {
    EXPECT_TRUE(tree->isExpanded(up)) << model->filePath(up).toStdString();
  }
}

TEST_F(ExtractDialogTest, NewFolderPicksFromTheListFolder) {
  open();
  const QString made = root + QStringLiteral("/made here");
  // The folder is created first, so the picker's answer names a folder that really exists.
  ASSERT_TRUE(QDir().mkpath(made));
  pickerAnswer = made;
  QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
  // The picker starts from the dialog's current list folder, which here is target().
  EXPECT_EQ(pickerStartedAt, std::vector<QString>{target()});
  EXPECT_EQ(dialog->folder(), made);
  EXPECT_EQ(edit1()->text(), made);

  // Cancelling the picker changes nothing.
  pickerAnswer.clear();
  // The second click returns an empty answer, so the folder stays the one the first click chose
  // and the dialog stays open.
  QTest::mouseClick(child<QPushButton>("Button3"), Qt::LeftButton);
  EXPECT_EQ(dialog->folder(), made);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(ExtractDialogTest, DriveChoiceFollowsTheFolderAndMovesIt) {
  open();
  auto* drives = child<QComboBox>("DriveComboBox1");
  ASSERT_GT(drives->count(), 0);
  // Each combo entry carries a storage root path as its data. The current entry must be the root
  // of the volume that holds target().
  EXPECT_EQ(drives->currentData().toString(), QStorageInfo(target()).rootPath());

  // The test picks the entry of the system root volume. Where the scratch folder sits on that same
  // volume, it checks that the folder is kept. Otherwise it checks that choosing the drive moves
  // the folder to the root path.
  const int systemRoot = drives->findData(QStorageInfo::root().rootPath());
  ASSERT_GE(systemRoot, 0);
  if (QStorageInfo(target()).rootPath() == QStorageInfo::root().rootPath()) {
    // Choosing the drive the folder is already on keeps the folder.
    drives->activated(systemRoot);
    EXPECT_EQ(dialog->folder(), target());
  } else {
    drives->activated(systemRoot);
    EXPECT_EQ(dialog->folder(), QDir::rootPath());
  }
}

TEST_F(ExtractDialogTest, GreyedFileListShowsTheFolderFiles) {
  open();
  auto* files = child<QListView>("FileListBox1");
  const QModelIndex folder = files->rootIndex();
  // The folder's rows load in the background, so the test waits until the list's root index has
  // both files before it reads them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return files->model()->rowCount(folder) == 2; }, 5000));
  QStringList names;
  for (int row = 0; row < 2; ++row) {
    names << files->model()->index(row, 0, folder).data().toString();
  }
  // The names are sorted because the model's row order is not checked here.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

TEST_F(ExtractDialogTest, SettingAMissingFolderIsRefused) {
  // Called without opening the dialog. The refusal leaves the folder set in SetUp in place.
  EXPECT_FALSE(dialog->setFolder(root + QStringLiteral("/missing")));
  EXPECT_EQ(dialog->folder(), target());
}

TEST_F(ExtractDialogTest, CaptionsAreTheProgramsOwn) {
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Extract"));
  // The ampersand marks each button's keyboard mnemonic and belongs to the expected text.
  const std::vector<std::pair<const char*, QString>> buttons = {
      {"BitBtn1", QStringLiteral("&Extract")},
      {"Button3", QStringLiteral("&New Folder")},
  };
  for (const auto& [name, text] : buttons) {
    EXPECT_EQ(child<QPushButton>(name)->text(), text) << name;
  }
  EXPECT_EQ(child<QPushButton>("Button3")->toolTip(), QStringLiteral("Create new folder"));
  EXPECT_EQ(child<QCheckBox>("CheckBox1")->text(), QStringLiteral("&Restore Original Folders"));
  EXPECT_EQ(radioGroup1()->title(), QStringLiteral("Extract"));
  EXPECT_EQ(radioGroup1()->button(0)->text(), QStringLiteral("&Selected Files"));
  EXPECT_EQ(radioGroup1()->button(1)->text(), QStringLiteral("&All Files"));
  EXPECT_EQ(radioGroup2()->title(), QStringLiteral("Files"));
  EXPECT_EQ(radioGroup2()->button(0)->text(), QStringLiteral("O&verwrite Existing"));
  EXPECT_EQ(radioGroup2()->button(1)->text(), QStringLiteral("&Confirm Overwrite"));
}

}  // namespace
}  // namespace varno
