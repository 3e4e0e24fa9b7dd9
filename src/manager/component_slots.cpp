#include "manager/component_slots.hpp"

#include <array>
#include <utility>

#include "archive/extract/unzip.hpp"
#include "archive/framework/component.hpp"

namespace varno {

namespace {

// Every kind an extractor serves, with its slot. Self-extracting programs go to the
// extractor of the archive inside them.
constexpr std::array<std::pair<TArcType, ExtractorSlot>, 20> kExtractorRoutes{{
    {atARC, ExtractorSlot::UnARC1},    {atArcExe, ExtractorSlot::UnARC1},
    {atARJ, ExtractorSlot::UnARJ1},    {atArjExe, ExtractorSlot::UnARJ1},
    {atBH, ExtractorSlot::UnBH1},      {atBHExe, ExtractorSlot::UnBH1},
    {atCAB, ExtractorSlot::UnCAB1},    {atGZip, ExtractorSlot::UnGZIP1},
    {atLHA, ExtractorSlot::UnLHA1},    {atLhaExe, ExtractorSlot::UnLHA1},
    {atLZH, ExtractorSlot::UnLHA1},    {atLzhExe, ExtractorSlot::UnLHA1},
    {atRAR, ExtractorSlot::UnRAR1},    {atRarExe, ExtractorSlot::UnRAR1},
    {atTAR, ExtractorSlot::UnTAR1},    {atZIP, ExtractorSlot::UnZIP1},
    {atZipExe, ExtractorSlot::UnZIP1}, {atZip250, ExtractorSlot::UnZIP1},
    {atZip250Exe, ExtractorSlot::UnZIP1}, {atZOO, ExtractorSlot::UnZOO1},
}};

constexpr std::array<std::pair<TArcType, WriterSlot>, 4> kWriterRoutes{{
    {atBH, WriterSlot::DuvuDave1},
    {atLHA, WriterSlot::Lha1},
    {atLZH, WriterSlot::Lha1},
    {atZIP, WriterSlot::Zip1},
}};

constexpr std::array<std::string_view, kExtractorSlotCount> kExtractorNames{
    "UnARC1", "UnARJ1", "UnBH1", "UnCAB1", "UnGZIP1", "UnLHA1", "UnRAR1", "UnTAR1", "UnZIP1", "UnZOO1"};
constexpr std::array<std::string_view, kWriterSlotCount> kWriterNames{"Zip1", "DuvuDave1", "Lha1"};

}  // namespace

std::optional<ExtractorSlot> extractorSlotFor(TArcType kind) {
  for (const auto& [routeKind, slot] : kExtractorRoutes) {
    if (routeKind == kind) {
      return slot;
    }
  }
  return std::nullopt;
}

std::optional<WriterSlot> writerSlotFor(TArcType kind) {
  if (!CanCompress(kind)) {
    return std::nullopt;
  }
  for (const auto& [routeKind, slot] : kWriterRoutes) {
    if (routeKind == kind) {
      return slot;
    }
  }
  return std::nullopt;
}

std::string_view slotName(ExtractorSlot slot) { return kExtractorNames[static_cast<std::size_t>(slot)]; }

std::string_view slotName(WriterSlot slot) { return kWriterNames[static_cast<std::size_t>(slot)]; }

bool extractorTakesEvents(ExtractorSlot slot) { return slot != ExtractorSlot::UnRAR1; }

bool extractorAsksPasswords(ExtractorSlot slot) {
  return slot == ExtractorSlot::UnZIP1 || slot == ExtractorSlot::UnBH1;
}

std::unique_ptr<TUnBase> makeExtractor(ExtractorSlot slot) {
  switch (slot) {
    case ExtractorSlot::UnZIP1:
      return std::make_unique<TUnZIP>();
    default:
      // The formats whose extractor is not built yet: the window refuses to extract them.
      return nullptr;
  }
}

std::unique_ptr<TCompBase> makeWriter(WriterSlot /*slot*/) {
  // No writer is built yet; the window's create, add and delete commands stay hidden.
  return nullptr;
}

}  // namespace varno
