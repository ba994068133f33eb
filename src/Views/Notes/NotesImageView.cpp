// Pictures of the Notes page: the toolbar's image button and picture paste, the placeholders of
// an opened note, and the card thumbnail.

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Views/Notes/NotePictures.h"
#include "Views/Notes/NotesView.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/imaging/Image.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Streams.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::notes {

namespace winui = platform::winui;

namespace {

// The filter goes by file name alone; whether the content is an acceptable picture is decided
// later, when the bytes are read and checked.
platform::dialogs::FileDialogRequest pictureRequest() {
  platform::dialogs::FileDialogRequest request;
  request.kind = platform::dialogs::FileDialogKind::open;
  request.types = {{u"PNG, JPEG", u"*.png;*.jpg;*.jpeg"}};
  return request;
}

// The pixel size of stored bytes, decoded within the imaging layer's bound; nothing when they are
// no picture.
std::optional<PictureDisplaySize> displaySizeOf(const std::string& bytes) {
  // Pictures travel as strings of raw bytes, and the cast gives the decoder the same memory
  // without copying it.
  const auto decoded =
      platform::imaging::decodeImageWithCodec({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!decoded) return std::nullopt;
  return pictureDisplaySize(decoded->image.width, decoded->image.height);
}

// Fills a thumbnail that is already on its card. The bitmap is held weakly, so an answer for a
// card drawn again in the meantime ends without effect.
class ThumbnailImageCallback final : public INotePictureReply {
 public:
  explicit ThumbnailImageCallback(std::weak_ptr<winui::BitmapImage> image) : image_(std::move(image)) {}
  void complete(std::string bytes) override {
    auto image = image_.lock();
    // Without bytes the card keeps its empty picture area.
    if (!image || bytes.empty()) return;
    auto stream = std::make_shared<winui::InMemoryRandomAccessStream>();
    stream->write(bytes);
    // Writing leaves the stream's position behind the last byte; without going back, the decoder
    // would find nothing to read.
    stream->seek(0);
    // The outcome is ignored on purpose: bytes that do not decode leave the area with its
    // background, the same as no bytes.
    image->setSourceAsync(stream, [](std::int32_t) {});
  }

 private:
  std::weak_ptr<winui::BitmapImage> image_;
};

}  // namespace

// Carries what a placeholder's answer needs: its range and the editor generation at the time of
// asking. placeEditorImage uses the generation to drop pictures meant for a note that is no longer
// open.
class NotesView::EditorImageCallback final : public INotePictureReply {
 public:
  EditorImageCallback(std::weak_ptr<NotesView> page, std::shared_ptr<winui::TextRange> range, std::uint64_t generation)
      : page_(std::move(page)), range_(std::move(range)), generation_(generation) {}
  void complete(std::string bytes) override {
    auto page = page_.lock();
    if (!page) return;
    // Decoding finishes on a later turn of the UI thread, as the platform's decoder does.
    page->parts_.pageRoot->dispatcherQueue().tryEnqueue(
        [weak = page_, range = range_, bytes = std::move(bytes), generation = generation_]() mutable {
          // The page is looked up again here, as it may go away between queueing and running.
          if (auto view = weak.lock()) view->placeEditorImage(std::move(range), std::move(bytes), generation);
        });
  }

 private:
  std::weak_ptr<NotesView> page_;
  std::shared_ptr<winui::TextRange> range_;
  std::uint64_t generation_;
};

// Adds the image button to the toolbar and hooks into the editor's paste. Both end in insertImage,
// which differs just in where it gets the bytes.
void NotesView::bindImageActions() {
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto button = toolbarButton("Notes_Image", u"Icons/Actions/image.svg");
  render_.on(button->click, [weak](auto&&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) view->insertImage(false);
    });
  });
  parts_.toolbar->children().append(button);
  // Asks first whether the clipboard holds a picture. If it does not, the event is left alone and
  // text is pasted as usual.
  render_.on(parts_.bodyEditor->paste, [weak](auto&&, winui::TextControlPasteEventArgs& args) {
    auto view = weak.lock();
    if (!view || !view->services_.clipboardPicture) return;
    std::optional<std::string> picture;
    try {
      picture = view->services_.clipboardPicture();
    } catch (const std::exception&) {
      return;  // the clipboard would not answer: the editor pastes what it can
    }
    if (!picture) return;
    // Stops the editor's own paste, which would otherwise put in the clipboard's content beside
    // the picture placed here.
    args.handled = true;
    view->insertImage(true);
  });
}

// Both sources lead to placePicture with the generation read at the start, so a picture chosen for
// one note cannot land in the next. The file branch returns while the chooser is still open; the
// clipboard branch reads its bytes at once.
void NotesView::insertImage(bool fromClipboard) {
  const std::uint64_t generation = editorGeneration_;
  if (!fromClipboard) {
    // The chooser is waited for away from the UI thread; its answer comes back on the page's queue,
    // for the note that was open when it was asked for.
    auto queue = parts_.pageRoot->dispatcherQueue();
    platform::dialogs::startFileDialog(
        pictureRequest(), [queue](std::function<void()> answer) { queue.tryEnqueue(std::move(answer)); },
        [weak = weak_from_this(), generation](const platform::dialogs::FileDialogOutcome& outcome) {
          auto view = weak.lock();
          if (!view || view->editorGeneration_ != generation) return;
          if (!outcome.path) {
            // A negative HRESULT is a failure and is reported. No path without one means the
            // chooser was cancelled, which needs no message.
            if (outcome.hresult < 0) view->setStatus(view->text("Notes_ImageFailed"));
            return;
          }
          std::string bytes;
          try {
            bytes = readPictureFile(*outcome.path);
          } catch (const std::exception&) {
            view->setStatus(view->text("Notes_ImageFailed"));
            return;
          }
          view->placePicture(generation, PictureSource::file, std::move(bytes));
        });
    return;
  }
  std::string bytes;
  try {
    // The clipboard is read again here and may have changed since the paste handler looked. An
    // empty answer is thrown so that it takes the same path as a failed read.
    auto picture = services_.clipboardPicture ? services_.clipboardPicture() : std::nullopt;
    if (!picture) throw std::invalid_argument("Image size");
    bytes = std::move(*picture);
  } catch (const std::exception&) {
    setStatus(text("Notes_ImageFailed"));
    return;
  }
  placePicture(generation, PictureSource::clipboard, std::move(bytes));
}

// Checks, stores and inserts a picture, in that order. The work starts on a later turn of the
// queue, and the editor generation is compared both before storing and before inserting, because
// the user can switch notes during either wait.
void NotesView::placePicture(std::uint64_t generation, PictureSource source, std::string bytes) {
  parts_.pageRoot->dispatcherQueue().tryEnqueue(
      [weak = weak_from_this(), generation, source, bytes = std::move(bytes)]() mutable {
        auto view = weak.lock();
        if (!view) return;
        try {
          // Throws for a picture it does not accept, which the outer handler turns into the status
          // message; nothing has been stored by then.
          AcceptedPicture picture = acceptPicture(std::move(bytes), source);
          // The editor closed or moved to another note meanwhile: nothing is stored or placed.
          if (view->editorGeneration_ != generation || !view->opened_) return;
          // The picture is written on the worker and placed once it is stored: a refused write
          // leaves the editor as it was.
          auto stored = std::make_shared<AcceptedPicture>(std::move(picture));
          // The accepted picture is shared with the answer, which needs its digest, size and bytes
          // after this function has returned.
          view->model_->saveImage(stored->digest, stored->bytes, [weak, generation, stored](bool landed) {
            auto page = weak.lock();
            if (!page || page->discarding_) return;
            // Tested before the generation, so a failed write is reported even when the editor has
            // moved on to another note.
            if (!landed) {
              page->setStatus(page->text("Notes_ImageFailed"));
              return;
            }
            // The editor moved on meanwhile: the unplaced picture goes with the next pruning.
            if (page->editorGeneration_ != generation || !page->opened_) return;
            // The outer handler has ended long before this answer runs, so the insertion needs its
            // own.
            try {
              const auto& document = page->parts_.bodyEditor->document();
              // Uses the selection as it is now: if the user moved the caret or selected text
              // while the picture was being stored, it goes there.
              document->selection()->insertImage(stored->display.width, stored->display.height,
                                                 std::move(stored->bytes), noteImageReference(stored->digest));
              page->parts_.bodyEditor->focus(winui::FocusState::Programmatic);
            } catch (const std::exception&) {
              page->setStatus(page->text("Notes_ImageFailed"));
            }
          });
        } catch (const std::exception&) {
          view->setStatus(view->text("Notes_ImageFailed"));
        }
      });
}

// Finds the placeholders of a freshly opened note, turns each into a range that follows edits, and
// asks the model for the bytes. The answers come back through EditorImageCallback to
// placeEditorImage. A document that does not parse, or has no image list, throws to the caller.
void NotesView::loadEditorImages(const PageNote& note) {
  if (note.document.empty() || !opened_) return;
  const auto parsed = nlohmann::json::parse(note.document);
  auto& document = *parts_.bodyEditor->document();
  const std::u16string text = document.getText(winui::TextGetOptions::UseLf);
  const std::vector<std::uint32_t> positions = visiblePositions(document, text);
  const std::u16string visible = document.getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden);
  std::vector<nlohmann::json> images(parsed.at("images").begin(), parsed.at("images").end());
  // The scan corrects later positions by what it met before them, so it has to go through the
  // pictures in text order.
  std::stable_sort(images.begin(), images.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) { return a.at("start") < b.at("start"); });
  std::vector<PendingImage> found;
  // How many units the visible text lies behind the stored positions. They count a placeholder at
  // its full length n, while a picture already in place takes one character. With pictures stored
  // at 5 and n + 8 and the first in place, the shift becomes n - 1 and the second is looked for at
  // 9.
  std::uint64_t shift = 0;
  for (const auto& image : images) {
    const auto start = image.at("start").get<std::uint64_t>();
    // The positions are unsigned, so subtracting a larger shift would wrap round to a huge number.
    if (start < shift) continue;
    const std::uint64_t p = start - shift;
    if (p >= visible.size()) continue;
    // A picture already in the text reads as a blank or as the object replacement character. It
    // needs no loading, but it shortens the text for those after it.
    if (visible[p] == u' ' || visible[p] == winui::kObjectReplacementCharacter) {
      shift += kImagePlaceholder.size() - 1;
      continue;
    }
    // The remaining length is tested first, so a placeholder cut off at the end of the text does
    // not count. Where the text is something else, the picture is skipped and the shift stays.
    if (visible.size() - p < kImagePlaceholder.size() ||
        std::u16string_view(visible).substr(p, kImagePlaceholder.size()) != kImagePlaceholder) {
      continue;
    }
    // The match was made in the visible text; the range needs document positions, which include
    // hidden characters.
    const auto [from, to] = visibleSpanRange(positions, static_cast<std::int64_t>(p),
                                             static_cast<std::int64_t>(p + kImagePlaceholder.size()));
    PendingImage pending{document.getRange(from, to), image.at("digest").get<std::string>()};
    // The copy shares its range object with the one in the local list. placeEditorImage relies on
    // that when it looks up the digest by comparing range pointers.
    pendingImages_.push_back(pending);
    found.push_back(std::move(pending));
  }
  // Asked for after the scan is complete, so no placed picture can shift the text while positions
  // worked out from it are still in use.
  for (auto& pending : found) {
    model_->loadImage(note.id, pending.digest,
                      std::make_unique<EditorImageCallback>(weak_from_this(), pending.range, editorGeneration_));
  }
}

void NotesView::placeEditorImage(std::shared_ptr<winui::TextRange> range, std::string bytes, std::uint64_t generation) {
  if (bytes.empty()) return;  // unavailable: the placeholder stays
  const auto size = displaySizeOf(bytes);
  // The picture is dropped when its bytes do not decode or another note is open by now.
  if (!size || editorGeneration_ != generation) return;
  // The user typed over the placeholder: leave their text alone.
  if (range->getText(winui::TextGetOptions::NoHidden) != kImagePlaceholder) return;
  const auto& document = parts_.bodyEditor->document();
  // Compared before the insertion, which itself changes the RTF. If the user had already edited
  // the note, the baseline is left alone and the note still counts as changed.
  const bool unchanged = document->getText(winui::TextGetOptions::FormatRtf) == baselineRtf_.value_or(u"");
  // The range object is the key: the callback brings back the same pointer that loadEditorImages
  // put into the list.
  const std::string digest = [&] {
    for (const auto& pending : pendingImages_) {
      if (pending.range == range) return pending.digest;
    }
    return std::string();
  }();
  if (digest.empty()) return;
  // Read before the insertion, which replaces the placeholder and may leave the range elsewhere.
  const std::int32_t at = range->startPosition();
  range->insertImage(size->width, size->height, std::move(bytes), noteImageReference(digest));
  // The picture takes up one character in the document, so the pending entry's range now covers
  // exactly the picture.
  range->setRange(at, at + 1);
  // Placing a picture is no edit of the user's: an unchanged note stays unchanged.
  if (unchanged) baselineRtf_ = document->getText(winui::TextGetOptions::FormatRtf);
}

// Returns null when the note has no picture, so the card shows no area for one. Otherwise the area
// comes back at once and its picture arrives later through ThumbnailImageCallback.
std::shared_ptr<winui::Border> NotesView::noteThumbnail(const PageNote& note) {
  if (note.document.empty() || !opened_) return nullptr;
  const auto parsed = nlohmann::json::parse(note.document);
  const auto images = parsed.find("images");
  // A document without an image list is accepted here and gives no thumbnail.
  if (images == parsed.end() || !images->is_array() || images->empty()) return nullptr;
  // The list need not be in text order, so the picture with the lowest start is taken; of two with
  // the same start, the one listed first.
  const auto first = std::min_element(images->begin(), images->end(),
                                      [](const auto& a, const auto& b) { return a.at("start") < b.at("start"); });
  auto bitmap = std::make_shared<winui::BitmapImage>();
  auto brush = std::make_shared<winui::ImageBrush>();
  brush->setImageSource(bitmap);
  // Fills the square completely and keeps the proportions, so a wide or tall picture is cropped at
  // its edges.
  brush->setStretch(winui::Stretch::UniformToFill);
  // The area keeps its place (and its quiet background) when the picture cannot be had.
  auto area = winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Width=\"40\" Height=\"40\" "
      u"CornerRadius=\"6\" HorizontalAlignment=\"Left\" Background=\"{ThemeResource MqPageBackground}\">"
      u"<Border CornerRadius=\"6\"/></Border>");
  // The outer border keeps the themed background and the inner one carries the picture, so the
  // background shows through until the bitmap has its content.
  auto picture = std::dynamic_pointer_cast<winui::Border>(area->child());
  picture->setValue(winui::Border::BackgroundProperty(), std::static_pointer_cast<winui::Brush>(brush));
  // Asked for after the bitmap is tied to the brush and the brush to the border: the callback
  // holds it weakly, and these keep it alive for the answer.
  model_->loadImage(note.id, first->at("digest").get<std::string>(), std::make_unique<ThumbnailImageCallback>(bitmap));
  return area;
}

}  // namespace murmurquill::notes
