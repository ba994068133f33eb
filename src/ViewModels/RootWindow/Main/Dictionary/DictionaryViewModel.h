#pragma once
// The dictionary page's complete, localized state, built from the account's dictionary session
// and the page's own filter, search and entry editor.
//
// 1. UI thread only. The session's notifications are re-posted to the UI executor and re-read
//    the session's snapshot there; a view model that is gone drops them.
// 2. Every operation rebuilds and publishes the whole `DictionaryUiState`.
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

namespace murmurquill {

enum class DictionaryFilter : std::int32_t { all = 0, learned = 1, manual = 2 };

struct DictionaryRowUiState {
  std::int64_t entryId = 0;
  std::u16string text;
  bool editable = false;
  std::u16string detail;
  std::u16string iconPath;
  std::u16string iconBrushKey;
  friend bool operator==(const DictionaryRowUiState&, const DictionaryRowUiState&) = default;
};

struct DictionaryUiState {
  DictionaryFilter filter = DictionaryFilter::all;
  std::u16string allFilterText, learnedFilterText, manualFilterText;
  std::u16string editorLearnedText;
  std::u16string bannerTitle, bannerBody, bannerCloseText;
  bool bannerVisible = false;
  LearnedEvidence editorEvidence;
  std::u16string title, subtitle, addText, addButtonText, searchPlaceholder, emptyText, retryText, editText, deleteText,
      cancelText, saveText, editorTitle, editorPrimaryText, misspellingLabel, inputLabel, correctionText,
      explanationText, deleteMessage;
  std::vector<DictionaryRowUiState> rows;
  std::u16string loadFailedText;
  bool loadFailed = false;
  bool loading = false;
  bool empty = false;
  std::uint64_t loadFailureSequence = 0;
  std::uint64_t errorSequence = 0;
  std::u16string errorText;
  bool loaded = false;
  bool refreshing = false;
  bool saving = false;
  bool editorOpen = false;
  bool deleteConfirmation = false;
  bool mapping = false;
  bool editingExisting = false;
  bool canSave = false;
  bool savingBlocked = false;
  DictionaryEntry draft;
};

class IDictionaryUiObserver {
 public:
  virtual ~IDictionaryUiObserver() = default;
  virtual void onDictionaryUiChanged(const DictionaryUiState& state) = 0;
};

class DictionaryViewModel final : public IDictionaryObserver, public std::enable_shared_from_this<DictionaryViewModel> {
 public:
  static std::shared_ptr<DictionaryViewModel> create(IDictionaryDataSession& session, const IStringLocalizer& localizer,
                                                     ISerialExecutor& uiExecutor);
  ~DictionaryViewModel() override;

  void onDictionaryChanged(const DictionarySnapshot& snapshot) override;

  ObserverConnection addObserver(std::weak_ptr<IDictionaryUiObserver> observer);
  const DictionaryUiState& state() const { return state_; }
  void setFilter(DictionaryFilter filter);
  void setSearchText(std::u16string text);
  void openEditor(std::int64_t entryId, bool deleteConfirmation);
  void updateDraft(std::u16string key, std::u16string value, bool mapping);
  void closeEditor();
  void submitEditor();
  void retryLoad();
  void dismissBanner();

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
  ObserverList<IDictionaryUiObserver> observers_;
};

}  // namespace murmurquill
