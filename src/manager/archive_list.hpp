#pragma once
// The archive list: a report-style list of the open archive's members, one row per member,
// sorted on request by a compare function its owner supplies.
//
// Besides the texts shown, each row keeps what sorting and extraction need without parsing
// the texts back: the member's date-time, sizes and ratio as numbers, and its folder and
// volume in the components' own path form.
//
// Selected rows can be dragged out: the owner turns them into files when the drag starts.

#include <QList>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <string>

namespace varno {

// The columns, in order.
enum ListColumn {
  colFileName,
  colDateTime,
  colUnpacked,
  colPacked,
  colRatio,
  colMethod,
  colFolder,
  colFileType,
  colEncrypted,
  colVolumeId,
  colFileComment,
};
inline constexpr int kListColumnCount = colFileComment + 1;

class TArchiveListItem : public QTreeWidgetItem {
 public:
  TArchiveListItem() = default;

  // The row's data value: the offset of the member's header in the archive.
  std::int64_t offset = 0;
  double fileDate = 0;             // TDateTime of the member
  std::int64_t unpackedSize = 0;
  std::int64_t packedSize = 0;
  int ratio = 0;
  std::string folder;              // stored folder with a trailing "\" (empty for none)
  std::string volumeName;          // ARJ: the volume holding the member's end

  // Sorting asks the list's compare function.
  bool operator<(const QTreeWidgetItem& other) const override;
};

class TArchiveListView : public QTreeWidget {
  Q_OBJECT

 public:
  // Negative, zero or positive, like a three-way comparison of a and b.
  using Compare = std::function<int(const TArchiveListItem& a, const TArchiveListItem& b)>;
  // The files a drag of the selected rows offers (made when the drag starts); empty for
  // no drag.
  using DragFiles = std::function<QList<QUrl>()>;

  explicit TArchiveListView(QWidget* parent = nullptr);

  void setCompare(Compare compare) { m_compare = std::move(compare); }
  int compare(const TArchiveListItem& a, const TArchiveListItem& b) const;
  void setDragFiles(DragFiles dragFiles) { m_dragFiles = std::move(dragFiles); }

  TArchiveListItem* row(int index) const;
  int rowCount() const { return topLevelItemCount(); }
  bool hasSelection() const;

  // Re-sorts the rows by the compare function (stable: equal rows keep their order).
  void resort(int column, bool ascending);

 signals:
  // A mouse click on the list, on a row or on its empty part, after the selection changed.
  void clickedAnywhere();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Rows dragged out leave as a list of files (text/uri-list) to copy.
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  Compare m_compare;
  DragFiles m_dragFiles;
};

}  // namespace varno
