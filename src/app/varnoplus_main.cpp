// VarnoPlus: the multi-format archive manager.
//
//   VarnoPlus [ARCHIVE]
//
// With exactly one parameter the archive is opened and listed at start; any other count of
// parameters is ignored.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QScreen>
#include <QStringList>

#include "manager/icon_set.hpp"
#include "manager/main_window.hpp"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VARNO Plus"));

  // Themes that lack a file-type icon fall back to Adwaita where it is installed; the
  // program's own icons cover the rest.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
    for (const QString& base : QIcon::themeSearchPaths()) {
      if (QDir(base + QStringLiteral("/Adwaita")).exists()) {
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        break;
      }
    }
  }

  QApplication::setWindowIcon(varno::applicationIcon());

  varno::TfrmMain frmMain;
  // Maximised at start; the size also holds where no window manager maximises windows.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    frmMain.resize(screen->availableGeometry().size());
  }
  frmMain.showMaximized();
  // The window is up before the archive is listed, so a long listing or an error box has
  // the window behind it.
  QStringList parameters = QApplication::arguments();
  parameters.removeFirst();
  frmMain.FormCreate(parameters);
  return QApplication::exec();
}
