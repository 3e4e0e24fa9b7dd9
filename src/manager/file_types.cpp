#include "manager/file_types.hpp"

#include <QMimeType>

#include "manager/icon_set.hpp"

namespace varno {

const FileTypeCatalog::FileType& FileTypeCatalog::lookup(const QString& fileName) {
  const QMimeType type = m_database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  const QString key = type.name();
  auto found = m_byMimeName.constFind(key);
  if (found != m_byMimeName.constEnd()) {
    return *found;
  }

  FileType entry;
  const FileFamily family = fileFamilyOf(type);
  QIcon icon = QIcon::fromTheme(type.iconName());
  if (icon.isNull()) {
    icon = QIcon::fromTheme(type.genericIconName());
  }
  entry.icon = icon.isNull() ? fileFamilyIcon(family) : icon;
  // The catch-all type (no or unknown extension) has no name worth showing.
  if (type.isValid() && !type.isDefault()) {
    entry.typeName = type.comment();
  }
  return *m_byMimeName.insert(key, entry);
}

}  // namespace varno
