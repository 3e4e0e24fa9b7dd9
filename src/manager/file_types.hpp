#pragma once
// Icons and type names of files by name alone, for the archive list.
//
// The type comes from the file name's extension through the desktop's MIME database; the
// disk is never touched (the members are inside an archive). The icon is the desktop
// theme's icon for the type, or for its generic family, or else the program's own icon for
// the family, so every machine shows an icon. The type name is the MIME type's description,
// empty for a name whose extension says nothing.

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

namespace varno {

class FileTypeCatalog {
 public:
  struct FileType {
    QIcon icon;
    QString typeName;
  };

  // The type of fileName (a name or a path; only its last two extensions count, or the
  // whole name when it has none). Results are remembered per extension and per MIME type,
  // so a long listing asks the database once per extension and the theme once per type.
  // The reference is valid until the next lookup.
  const FileType& lookup(const QString& fileName);

 private:
  const FileType& lookupInDatabase(const QString& fileName);

  QMimeDatabase m_database;
  QHash<QString, FileType> m_byMimeName;
  QHash<QString, FileType> m_byKey;
};

}  // namespace varno
