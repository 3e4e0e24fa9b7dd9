#pragma once
// The archive components the main window owns, and which of them serves which archive kind.
//
// The window keeps one extractor per family of kinds and one writer per writable kind. Both
// routes are tables here, so the window never spells out a kind; a format whose component
// is built joins by one line in makeExtractor() or makeWriter().

#include <memory>
#include <optional>
#include <string_view>

#include "archive/framework/arc_type.hpp"

namespace varno {

class TUnBase;
class TCompBase;

// Extractor slots, named like the components of the form.
enum class ExtractorSlot { UnARC1, UnARJ1, UnBH1, UnCAB1, UnGZIP1, UnLHA1, UnRAR1, UnTAR1, UnZIP1, UnZOO1 };
inline constexpr int kExtractorSlotCount = 10;

// Writer slots: ZIP, BH ("VNO") and LHA.
enum class WriterSlot { Zip1, DuvuDave1, Lha1 };
inline constexpr int kWriterSlotCount = 3;

// The slot whose extractor serves kind; none for kinds nothing extracts (HA, PAK, unknown).
std::optional<ExtractorSlot> extractorSlotFor(TArcType kind);
// The slot whose writer rewrites archives of kind; none unless CanCompress(kind).
std::optional<WriterSlot> writerSlotFor(TArcType kind);

std::string_view slotName(ExtractorSlot slot);
std::string_view slotName(WriterSlot slot);

// Whether the window hands the slot's extractor its events: every one but the RAR
// extractor, which reports through its library. Password questions go to ZIP and BH only.
bool extractorTakesEvents(ExtractorSlot slot);
bool extractorAsksPasswords(ExtractorSlot slot);

// A new component for the slot, or null while that format's component is not built.
std::unique_ptr<TUnBase> makeExtractor(ExtractorSlot slot);
std::unique_ptr<TCompBase> makeWriter(WriterSlot slot);

}  // namespace varno
