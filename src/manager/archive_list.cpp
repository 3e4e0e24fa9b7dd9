/*
 * Builds the archive members list: each row carries its member's numbers, and the view both sorts
 * and drags rows through two functions its owner supplies. Row ordering runs from Qt's sort
 * through TArchiveListItem::operator< into the view's compare(), which calls the owner's Compare.
 * Without a Compare every pair compares equal, so sorting leaves the rows where they are. Dragging
 * goes the same way: startDrag asks the owner's DragFiles for URLs and offers them as a copy.
 */
#include "manager/archive_list.hpp"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>

namespace varno {

bool TArchiveListItem::operator<(const QTreeWidgetItem& other) const {
  const auto* list = dynamic_cast<const TArchiveListView*>(treeWidget());
  const auto* right = dynamic_cast<const TArchiveListItem*>(&other);
  // A plain QTreeWidgetItem, or a row outside this kind of view, falls back to Qt's text
  // comparison.
  if (list == nullptr || right == nullptr) {
    return QTreeWidgetItem::operator<(other);
  }
  // Turns the three-way result into strict less-than: 5 or 0 give false, -2 gives true.
  return list->compare(*this, *right) < 0;
}

TArchiveListView::TArchiveListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("ListView1"));
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  // Rows are never reordered on insert or header click; only resort() moves them.
  setSortingEnabled(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(true);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
}

int TArchiveListView::compare(const TArchiveListItem& a, const TArchiveListItem& b) const {
  return m_compare ? m_compare(a, b) : 0;
}

TArchiveListItem* TArchiveListView::row(int index) const {
  // Every top-level item must be a TArchiveListItem, since the cast is not checked.
  return static_cast<TArchiveListItem*>(topLevelItem(index));
}

bool TArchiveListView::hasSelection() const {
  return selectionModel() != nullptr && selectionModel()->hasSelection();
}

void TArchiveListView::resort(int column, bool ascending) {
  // The compare function already turns the order round for a descending sort, so the rows
  // are always arranged "ascending" by it; the header only shows the direction.
  sortItems(column, Qt::AscendingOrder);
  header()->setSortIndicatorShown(true);
  header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void TArchiveListView::mouseReleaseEvent(QMouseEvent* event) {
  // The base handler runs first, so the selection is already updated when the signal fires.
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton) {
    emit clickedAnywhere();
  }
}

}  // namespace varno

namespace varno {

void TArchiveListView::startDrag(Qt::DropActions /*supportedActions*/) {
  if (!m_dragFiles) {
    return;
  }
  // The files are made only now, at drag start, and an empty list cancels the drag.
  const QList<QUrl> files = m_dragFiles();
  if (files.isEmpty()) {
    return;
  }
  auto* offer = new QMimeData;
  offer->setUrls(files);
  auto* drag = new QDrag(this);
  drag->setMimeData(offer);
  // The files are copies in a private folder; the receiver copies them (never moves).
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

}  // namespace varno
