#pragma once
// The archive components the main window owns, and which of them serves which archive kind.
//
// The window keeps one extractor per family of kinds and one writer per writable kind; the
// families, the kinds they serve and the factories are the registry's
// (archive/registry/registry.hpp), so the window never spells out a kind and a format whose
// component is built joins there.

#include <memory>
#include <optional>
#include <string>

#include "archive/registry/registry.hpp"

namespace varno {

class TUnBase;
class TCompBase;

// Extractor slots, one per extractor family; the components are named like those of the
// form ("UnZIP1").
using ExtractorSlot = ExtractorId;
inline constexpr int kExtractorSlotCount = kExtractorCount;

// Writer slots: ZIP, BH ("VNO") and LHA ("Zip1", "DuvuDave1", "Lha1").
using WriterSlot = WriterId;
inline constexpr int kWriterSlotCount = kWriterCount;

// The slot whose extractor serves kind; none for kinds nothing extracts (HA, PAK, unknown).
std::optional<ExtractorSlot> extractorSlotFor(TArcType kind);
// The slot whose writer rewrites archives of kind; none unless CanCompress(kind).
std::optional<WriterSlot> writerSlotFor(TArcType kind);

// The component's name in the window: its class name without the "T", and "1".
std::string slotName(ExtractorSlot slot);
std::string slotName(WriterSlot slot);

// Whether the window hands the slot's extractor its events: every one but the RAR
// extractor, which reports through its library. Password questions go to ZIP and BH only.
bool extractorTakesEvents(ExtractorSlot slot);
bool extractorAsksPasswords(ExtractorSlot slot);

// A new component for the slot, or null while that format's component is not built.
std::unique_ptr<TUnBase> makeExtractor(ExtractorSlot slot);
std::unique_ptr<TCompBase> makeWriter(WriterSlot slot);

}  // namespace varno
