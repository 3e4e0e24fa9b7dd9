#pragma once
// The program's own small icon set, drawn with QPainter so every machine shows the same
// glyphs whatever icon theme it has (or none): the tool-bar glyphs and, as the fallback
// behind the desktop's theme, one icon per broad family of file types.

#include <QIcon>

class QMimeType;

namespace varno {

enum class ToolGlyph { NewArchive, Open, AddFiles, Extract, DeleteFiles, Abort, Help, CloseProgram, Blank };

enum class FileFamily {
  Generic,
  Text,
  Document,
  Spreadsheet,
  Presentation,
  Image,
  Audio,
  Video,
  Archive,
  Executable,
  SourceCode,
  WebPage,
  Font,
};

// The program's icon: the installed theme's "varnoplus" when present (a desktop install puts
// it in hicolor), else our own drawing.
QIcon applicationIcon();

// The glyph of a tool button, at 16, 24, 32 and 48 pixels.
QIcon toolIcon(ToolGlyph glyph);

// Our own icon for a family of file types, at 16, 24, 32 and 48 pixels.
QIcon fileFamilyIcon(FileFamily family);

// The family a MIME type belongs to (by its name, its generic icon and its parents).
FileFamily fileFamilyOf(const QMimeType& type);

}  // namespace varno
