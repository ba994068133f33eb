#pragma once
// Storage of one account scope's preference document. load and save may run on any thread, never
// throw, and report only a status; the preferences service calls them from one serial executor.

#include "Services/Preferences/LocalPreferencesTypes.h"

namespace murmurquill {

class ILocalPreferencesStore {
 public:
  virtual ~ILocalPreferencesStore() = default;
  virtual LocalPreferencesLoadResult load(const LocalPreferencesScopeKey& key) = 0;
  virtual LocalPreferencesSaveResult save(const LocalPreferencesScopeKey& key,
                                          const StoredLocalPreferencesDocument& document) = 0;
};

}  // namespace murmurquill
