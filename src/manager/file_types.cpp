#include "manager/file_types.hpp"

#include <QMimeType>

#include <utility>

#include "manager/icon_set.hpp"

namespace varno {

namespace {

// What decides a name's type in the MIME database's globs: the last two extensions
// ("*.tar.gz", "*.txt"), or the whole name when it has no extension ("Makefile").
QString typeKeyOf(const QString& fileName) {
  const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
  const QString name = slash < 0 ? fileName : fileName.mid(slash + 1);
  const qsizetype last = name.lastIndexOf(QLatin1Char('.'));
  if (last <= 0) {
    return name;
  }
  const qsizetype previous = name.lastIndexOf(QLatin1Char('.'), last - 1);
  return QLatin1Char('*') + name.mid(previous > 0 ? previous : last);
}

}  // namespace

const FileTypeCatalog::FileType& FileTypeCatalog::lookup(const QString& fileName) {
  // Asking the database matches the name against every glob, several of them compiled to
  // regular expressions on each call: a listing of 100,000 members spent most of its time
  // there. Names that share their extensions share their type, so the answer is kept.
  const QString key = typeKeyOf(fileName);
  if (auto known = m_byKey.constFind(key); known != m_byKey.constEnd()) {
    return *known;
  }
  // Icons and names are shared, not copied, between the two tables.
  FileType found = lookupInDatabase(key.startsWith(QLatin1Char('*')) ? QStringLiteral("x") + key.mid(1) : key);
  return *m_byKey.insert(key, std::move(found));
}

const FileTypeCatalog::FileType& FileTypeCatalog::lookupInDatabase(const QString& fileName) {
  const QMimeType type = m_database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
  const QString key = type.name();
  if (auto found = m_byMimeName.constFind(key); found != m_byMimeName.constEnd()) {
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
