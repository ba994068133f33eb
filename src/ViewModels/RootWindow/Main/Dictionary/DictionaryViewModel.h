#pragma once
// The dictionary page's complete, localized state, built from the account's dictionary session
// and the page's own filter, search and entry editor.
//
// 1. UI thread only. The session's notifications are re-posted to the UI executor and re-read
//    the session's snapshot there; a view model that is gone drops them.
// 2. Every operation rebuilds the whole `DictionaryUiState`; it reaches the page through the page
//    state publisher, on the UI executor, only when it changed.
// 5. An add dialog closed without saving and without the user's Cancel (a click outside it)
//    keeps what was typed: the next add starts from it. A save of a new entry, or Cancel, clears it.
// 3. A save or delete goes to the session with a request id one above the larger of the
//    session's pending and completed ids; the editor closes when that id completes.
// 4. A failed change is reported once per request (`errorSequence` grows); an edited entry that
//    vanished from the dictionary is reported once per opening of the editor and cannot be saved.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Dictionary/DictionaryText.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/RootWindow/Main/Dictionary/DictionaryPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

class DictionaryViewModel final : public IDictionaryPageModel,
                                  public IDictionaryObserver,
                                  public std::enable_shared_from_this<DictionaryViewModel> {
 public:
  static std::shared_ptr<DictionaryViewModel> create(IDictionaryDataSession& session, const IStringLocalizer& localizer,
                                                     ISerialExecutor& uiExecutor);
  ~DictionaryViewModel() override;

  void onDictionaryChanged(const DictionarySnapshot& snapshot) override;

  ObserverConnection addObserver(std::weak_ptr<IDictionaryUiObserver> observer) override;
  DictionaryUiState state() const override { return state_; }
  void setFilter(DictionaryFilter filter) override;
  void setSearchText(std::u16string text) override;
  void openEditor(std::int64_t entryId, bool deleteConfirmation) override;
  void updateDraft(std::u16string key, std::u16string value, bool mapping) override;
  void closeEditor(DictionaryEditorClose how) override;
  void submitEditor() override;
  void retryLoad() override;
  void dismissBanner() override;
  void close() override;

 private:
  DictionaryViewModel(IDictionaryDataSession& session, const IStringLocalizer& localizer, ISerialExecutor& uiExecutor);
  void refreshFromSession();
  void apply(DictionarySnapshot snapshot);
  void rebuild();
  bool entryVanished() const;

  IDictionaryDataSession& session_;
  const IStringLocalizer& localizer_;
  ISerialExecutor& uiExecutor_;
  DictionarySnapshot snapshot_;
  DictionaryUiState state_;
  std::u16string searchText_;
  std::int64_t submittedRequestId_ = 0;
  std::int64_t reportedRequestId_ = 0;
  bool notFoundReported_ = false;
  ObserverConnection sessionConnection_;
  DictionaryEntry draft_;       // the whole entry behind `state_.draft`
  DictionaryEntry keptNewDraft_;  // what a dismissed add dialog held, for the next one
  std::shared_ptr<PageStatePublisher<DictionaryUiState, IDictionaryUiObserver>> publisher_;
};

}  // namespace murmurquill
