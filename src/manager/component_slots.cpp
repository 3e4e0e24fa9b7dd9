/*
 * Maps archive kinds to component slots, and each slot to its window name, its event and password
 * flags, and its factory. All of these are read from the registry entries for the kind or slot.
 */
#include "manager/component_slots.hpp"

#include <string_view>

#include "archive/framework/component.hpp"

namespace varno {

namespace {

// Only a leading "T" is dropped before appending "1": "TUnZIP" gives "UnZIP1", "Lha" gives "Lha1",
// and an empty name gives "1".
std::string instanceName(std::string_view componentName) {
  if (!componentName.empty() && componentName.front() == 'T') {
    componentName.remove_prefix(1);
  }
  return std::string(componentName) + "1";
}

}  // namespace

std::optional<ExtractorSlot> extractorSlotFor(TArcType kind) { return kindEntry(kind).extractor; }

std::optional<WriterSlot> writerSlotFor(TArcType kind) { return kindEntry(kind).writer; }

std::string slotName(ExtractorSlot slot) { return instanceName(extractorEntry(slot).componentName); }

std::string slotName(WriterSlot slot) { return instanceName(writerEntry(slot).componentName); }

bool extractorTakesEvents(ExtractorSlot slot) { return extractorEntry(slot).reportsThroughEvents; }

bool extractorAsksPasswords(ExtractorSlot slot) { return extractorEntry(slot).asksPasswords; }

std::unique_ptr<TUnBase> makeExtractor(ExtractorSlot slot) {
  // A null factory marks a component that is not built, and yields a null extractor.
  const ExtractorFactory make = extractorEntry(slot).make;
  return make != nullptr ? make() : nullptr;
}

std::unique_ptr<TCompBase> makeWriter(WriterSlot slot) { return writerEntry(slot).make(); }

}  // namespace varno
