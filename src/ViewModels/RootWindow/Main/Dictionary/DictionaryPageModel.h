#pragma once
// The dictionary page's model: its complete, localized record (filter chips, banner, rows by entry
// id, the loading and failure states and the entry editor with its draft) and its commands.
// Service-free; the view includes only this.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

// The learning evidence of a learned entry, as the editor shows it: the sentence before the
// correction, the removed and inserted words, and what follows (split where the correction recurs).
struct DictionaryEvidenceSegmentUiState {
  std::u16string text;
  bool highlighted = false;
  friend bool operator==(const DictionaryEvidenceSegmentUiState&, const DictionaryEvidenceSegmentUiState&) = default;
};
struct DictionaryEvidenceUiState {
  std::u16string before, removed, inserted, after;
  std::vector<DictionaryEvidenceSegmentUiState> afterSegments;
  friend bool operator==(const DictionaryEvidenceUiState&, const DictionaryEvidenceUiState&) = default;
};

// The entry the editor adds, edits or deletes (id 0: a new one).
struct DictionaryDraftUiState {
  std::int64_t id = 0;
  std::u16string key;    // the heard or misspelled form of a correction
  std::u16string value;  // the written form
  friend bool operator==(const DictionaryDraftUiState&, const DictionaryDraftUiState&) = default;
};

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
  DictionaryEvidenceUiState editorEvidence;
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
  // Why the draft cannot be saved as typed (a term over the length limit); empty otherwise.
  std::u16string draftProblemText;
  DictionaryDraftUiState draft;
  friend bool operator==(const DictionaryUiState&, const DictionaryUiState&) = default;
};

class IDictionaryUiObserver {
 public:
  virtual ~IDictionaryUiObserver() = default;
  // On the UI thread, only when the record changed.
  virtual void onDictionaryUiChanged(const DictionaryUiState& state) = 0;
};

// How the entry editor was closed without saving.
enum class DictionaryEditorClose : std::int32_t {
  cancelled = 0,  // the user's Cancel: what was typed goes
  dismissed = 1,  // anything else (a click outside, Escape, the page's own close): a new entry's typed text is kept
};

// What the dictionary page asks of its model. UI thread.
class IDictionaryPageModel {
 public:
  virtual ~IDictionaryPageModel() = default;
  // The page renders `state()` first, then follows the observer.
  virtual ObserverConnection addObserver(std::weak_ptr<IDictionaryUiObserver> observer) = 0;
  virtual DictionaryUiState state() const = 0;
  virtual void setFilter(DictionaryFilter filter) = 0;
  virtual void setSearchText(std::u16string text) = 0;
  // Entry id 0: a new entry, which starts from the text a dismissed add dialog kept.
  virtual void openEditor(std::int64_t entryId, bool deleteConfirmation) = 0;
  virtual void updateDraft(std::u16string key, std::u16string value, bool mapping) = 0;
  virtual void closeEditor(DictionaryEditorClose how) = 0;
  virtual void submitEditor() = 0;
  virtual void retryLoad() = 0;
  virtual void dismissBanner() = 0;
  // The page is gone: nothing is delivered any more.
  virtual void close() = 0;
};

}  // namespace murmurquill
