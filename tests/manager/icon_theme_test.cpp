// The program's icon comes from the installed icon theme when it carries one (a desktop
// install puts "varnoplus" into hicolor), and from our own drawing where it does not.

#include "ui/qt_application_environment.hpp"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "manager/icon_set.hpp"

namespace varno {
namespace {

// Restores the process's theme settings after a test changed them.
class ThemeGuard {
 public:
  ThemeGuard() : m_paths(QIcon::themeSearchPaths()), m_name(QIcon::themeName()) {}
  ~ThemeGuard() {
    QIcon::setThemeSearchPaths(m_paths);
    QIcon::setThemeName(m_name);
  }
  ThemeGuard(const ThemeGuard&) = delete;
  ThemeGuard& operator=(const ThemeGuard&) = delete;

 private:
  QStringList m_paths;
  QString m_name;
};

TEST(ApplicationIcon, TheInstalledThemeIconWinsOverOurDrawing) {
  ThemeGuard guard;
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString theme = root.path() + QStringLiteral("/hicolor");
  ASSERT_TRUE(QDir().mkpath(theme + QStringLiteral("/48x48/apps")));
  QFile index(theme + QStringLiteral("/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  index.write("[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n"
              "[48x48/apps]\nSize=48\nContext=Applications\nType=Threshold\n");
  index.close();
  QIcon::setThemeSearchPaths({root.path()});
  QIcon::setThemeName(QStringLiteral("hicolor"));

  // Nothing installed: our own drawing, never an empty icon.
  const QIcon drawn = applicationIcon();
  EXPECT_FALSE(drawn.isNull());
  EXPECT_NE(drawn.name(), QStringLiteral("varnoplus"));

  // Installed: the theme's file.
  ASSERT_TRUE(drawn.pixmap(48, 48).save(theme + QStringLiteral("/48x48/apps/varnoplus.png")));
  QIcon::setThemeSearchPaths({root.path()});  // a new search makes the theme be read again
  const QIcon themed = applicationIcon();
  EXPECT_FALSE(themed.isNull());
  EXPECT_EQ(themed.name(), QStringLiteral("varnoplus"));
}

}  // namespace
}  // namespace varno
