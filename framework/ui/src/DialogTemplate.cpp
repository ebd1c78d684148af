// The registry of dialog templates by id.
#include "framework/ui/DialogTemplate.h"

#include <map>
#include <mutex>

namespace fw::ui {
namespace {

// Keeps borrowed pointers to templates under their nID, with this one mutex held for each
// registration, removal and lookup.
std::mutex g_mutex;

// The local static is built on first use, so a registration made during static initialisation
// finds a ready map.
std::map<UINT, const DialogTemplate*>& Templates() {
  static std::map<UINT, const DialogTemplate*> s_templates;
  return s_templates;
}

}  // namespace

void RegisterDialogTemplate(const DialogTemplate* pTemplate) {
  if (!pTemplate) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // A later registration of the same id replaces the earlier one.
  Templates()[pTemplate->nID] = pTemplate;
}

void UnregisterDialogTemplate(UINT nID) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Templates().erase(nID);
}

const DialogTemplate* FindDialogTemplate(UINT nID) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = Templates().find(nID);
  return it == Templates().end() ? nullptr : it->second;
}

}  // namespace fw::ui
