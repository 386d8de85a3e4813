#include "annotate/annotator.h"

#include "store/entry_store.h"

namespace orvantil {

int suspicious_patterns_count = 0;

// Placeholder until the rule table lands: no record is labelled.
void annotate_suspicious_entries() {
  debug_printf("DEBUG: Prüfe %d Einträge auf verdächtige Muster...\n", total_entries);
  debug_printf("DEBUG: Analyse abgeschlossen. %d verdächtige Muster erkannt.\n",
               suspicious_patterns_count);
}

std::string_view annotation_text(std::uint32_t) { return {}; }

}  // namespace orvantil
