// The Home page's tips carousel: every tip built once and kept in place, a step changing only
// which one shows, and the timer that advances them.

#include "Views/Home/HomeView.h"
#include "Views/Home/HomeViewParts.h"

namespace murmurquill {

namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

constexpr auto slideDuration = 300ms;

std::shared_ptr<winui::FrameworkElement> placedAt(std::shared_ptr<winui::FrameworkElement> element, double left,
                                                  double top) {
  element->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  element->setVerticalAlignment(winui::VerticalAlignment::Top);
  element->setMargin({left, top, 0, 0});
  return element;
}

// The filler-words example: the kept words in the text colour, each filler word greyed with a
// red line struck across it at a slant. The words wrap as whole segments.
std::shared_ptr<winui::FrameworkElement> fillerExample(const HomeCarouselSlideUiState& slide, bool dark,
                                                       std::vector<winui::EventRevoker>& handlers) {
  std::u16string attributes = u"FontFamily=\"";
  attributes += homeview::fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"16\" IsTextSelectionEnabled=\"False\"";
  auto sentence = winUI::markupElement<winui::RichTextBlock>(u"RichTextBlock", attributes);
  winUI::setTextForeground(*sentence, dark ? u"MqTextPrimary" : u"MqTextSecondary");
  // The carousel's name reads the tip; the example is its illustration.
  homeview::rawForAccessibility(*sentence);
  auto paragraph = std::make_shared<winui::Paragraph>();
  for (std::size_t i = 0; i < slide.fillerSegments.size(); ++i) {
    const auto& segment = slide.fillerSegments[i];
    const std::u16string gap = i + 1 < slide.fillerSegments.size() ? u" " : u"";
    if (!segment.isFiller) {
      paragraph->inlines().append(std::make_shared<winui::Run>(segment.text + gap));
      continue;
    }
    auto word = homeview::homeText(segment.text, 16, false);
    word->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
    winUI::setTextForeground(*word, u"MqTextDisabled");
    auto cell = std::make_shared<winui::Grid>();
    cell->children().append(word);
    auto strike = winUI::markupElement<winui::Border>(
        u"Border",
        u"Background=\"{ThemeResource MqCarouselFillerStrike}\" Height=\"2\" Margin=\"-2,0,-2,0\" "
        u"VerticalAlignment=\"Center\" IsHitTestVisible=\"False\"");
    strike->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
    auto turn = std::make_shared<winui::RotateTransform>();
    turn->setValue(winui::RotateTransform::AngleProperty(), 28.0);
    strike->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(turn));
    cell->children().append(strike);
    // The cell stands on the line's baseline; moved down by what lies below the word's own
    // baseline, the struck word sits on the line like the words around it.
    auto drop = std::make_shared<winui::TranslateTransform>();
    cell->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(drop));
    std::weak_ptr<winui::TextBlock> weakWord = word;
    handlers.push_back(
        cell->sizeChanged.addRevocable([drop, weakWord](const std::shared_ptr<winui::Object>&,
                                                        const winui::FrameworkElement::SizeChangedEventArgs& args) {
          if (auto w = weakWord.lock())
            drop->setValue(winui::TranslateTransform::YProperty(), args.newSize.height - w->baselineOffset());
        }));
    paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(cell));
    if (!gap.empty()) paragraph->inlines().append(std::make_shared<winui::Run>(gap));
  }
  sentence->blocks().append(paragraph);
  sentence->blocksChanged();
  return sentence;
}

// The drawn tip: its illustration with the slide's texts laid over it where the picture leaves room.
void fillStandardSlide(winui::Grid& grid, const HomeCarouselSlideUiState& slide, bool dark,
                       std::vector<winui::EventRevoker>& handlers) {
  struct Illustration {
    std::u16string_view name;
    double width, height, left, top;
  };
  static constexpr Illustration illustrations[] = {
      {u"speak-anywhere", 332, 138, 24, 11}, {u"filler-words", 339, 126, 0, 24}, {u"edit-with-voice", 360, 112, 0, 38}};
  const auto kind = static_cast<std::size_t>(slide.kind);
  if (kind >= std::size(illustrations)) return;
  const Illustration& picture = illustrations[kind];
  auto image = homeview::homeIcon(
      u"Illustrations/Home/" + std::u16string(picture.name) + u"-localized-" + (dark ? u"dark.png" : u"light.png"),
      picture.width, picture.height, u"");
  image->setIsHitTestVisible(false);
  homeview::rawForAccessibility(*image);
  grid.children().append(placedAt(image, picture.left, picture.top));
  switch (slide.kind) {
    case HomeTipKind::speakAnywhere: {
      auto title = homeview::homeText(slide.title, 18, false);
      title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      title->setVerticalAlignment(winui::VerticalAlignment::Top);
      title->setMargin({0, 82, 0, 0});
      grid.children().append(title);
      return;
    }
    case HomeTipKind::fillerWordsGone: {
      auto example = fillerExample(slide, dark, handlers);
      example->setVerticalAlignment(winui::VerticalAlignment::Top);
      example->setMargin({32, 62, 88, 0});
      grid.children().append(example);
      break;
    }
    case HomeTipKind::editWithYourVoice: {
      auto command = homeview::homeText(slide.editCommandText, 12, false);
      command->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
      auto fit = std::make_shared<winui::Viewbox>();
      fit->setValue(winui::Viewbox::StretchDirectionProperty(), winui::StretchDirection::DownOnly);
      fit->setChild(command);
      fit->setMaxWidth(130);
      fit->setHeight(18);
      grid.children().append(placedAt(fit, 242, 82));
      break;
    }
  }
  auto title = homeview::homeText(slide.title, 14, true);
  title->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
  title->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  title->setVerticalAlignment(winui::VerticalAlignment::Top);
  title->setMargin({16, 16, 80, 0});
  if (slide.kind == HomeTipKind::editWithYourVoice && !dark) winUI::setTextForeground(*title, u"MqTextSecondary");
  grid.children().append(title);
}

// A language code as a small key cap beside the text in that language.
std::shared_ptr<winui::FrameworkElement> languageChip(std::u16string_view language, std::u16string_view text) {
  auto cap = winUI::markupElement<winui::Border>(
      u"Border",
      u"Width=\"20\" Height=\"20\" CornerRadius=\"4\" BorderThickness=\"1\" "
      u"BorderBrush=\"{ThemeResource MqBorder}\" Background=\"{ThemeResource MqSurface}\"");
  auto code =
      winUI::markupElement<winui::TextBlock>(u"TextBlock",
                                             u"Foreground=\"{ThemeResource MqIllustrationAccent}\" FontSize=\"12\" "
                                             u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\"");
  code->setText(std::u16string(language));
  cap->setChild(code);
  auto row = homeview::horizontalStack(4);
  row->children().append(cap);
  row->children().append(homeview::homeText(text, 14, false));
  auto chip = winUI::markupElement<winui::Border>(
      u"Border",
      u"Padding=\"16,4,16,4\" BorderThickness=\"0\" CornerRadius=\"16\" Height=\"28\" "
      u"Background=\"{ThemeResource MqSurface}\"");
  chip->setChild(row);
  auto surface = winUI::shadowSurface(chip, 16, 24, 8, u"MqShadowLg");
  surface->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  return surface;
}

std::shared_ptr<winui::FrameworkElement> illustrationArrow(std::u16string_view path, double width, double height,
                                                           double left, double top, double angle) {
  auto arrow = winUI::svgIcon(path, width, height, u"MqIllustrationArrow");
  arrow->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  auto turn = std::make_shared<winui::RotateTransform>();
  turn->setValue(winui::RotateTransform::AngleProperty(), angle);
  arrow->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(turn));
  return placedAt(arrow, left, top);
}

// In high contrast the texts are drawn from the theme's colours rather than over the pictures.
void fillHighContrastSlide(winui::Grid& grid, const HomeCarouselSlideUiState& slide, bool dark,
                           std::vector<winui::EventRevoker>& handlers) {
  switch (slide.kind) {
    case HomeTipKind::speakAnywhere: {
      auto image = homeview::homeIcon(
          dark ? u"Illustrations/Home/speak-anywhere-dark.png" : u"Illustrations/Home/speak-anywhere.png", 332, 138,
          u"");
      image->setVerticalAlignment(winui::VerticalAlignment::Bottom);
      image->setIsHitTestVisible(false);
      homeview::rawForAccessibility(*image);
      grid.children().append(image);
      auto title = homeview::homeText(slide.title, 18, false);
      title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      title->setVerticalAlignment(winui::VerticalAlignment::Top);
      title->setMargin({0, 82, 0, 0});
      grid.children().append(title);
      return;
    }
    case HomeTipKind::fillerWordsGone:
    case HomeTipKind::editWithYourVoice:
      break;
    default:
      return;
  }
  auto column = homeview::verticalStack(0);
  column->setMargin({16, 16, 16, 16});
  auto title = homeview::homeText(slide.title, 14, true);
  title->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  column->children().append(title);
  if (slide.kind == HomeTipKind::fillerWordsGone) {
    auto card = winUI::markupElement<winui::Border>(u"Border",
                                                    u"CornerRadius=\"16\" Padding=\"16,8,16,8\" MinHeight=\"60\" "
                                                    u"Background=\"{ThemeResource MqSurface}\"");
    card->setChild(fillerExample(slide, false, handlers));
    auto surface = winUI::shadowSurface(card, 16, 6, 2, u"MqShadowMd");
    surface->setMargin({0, 26, 24, 0});
    column->children().append(surface);
  } else {
    auto chips = homeview::verticalStack(16);
    chips->setMargin({0, 18, 0, 18});
    chips->children().append(languageChip(slide.editSourceLanguage, slide.editSourceText));
    chips->children().append(languageChip(slide.editResultLanguage, slide.editResultText));
    column->children().append(chips);
  }
  grid.children().append(column);
  if (slide.editCommandText.empty()) return;
  auto command = homeview::horizontalStack(2);
  command->children().append(winUI::svgIcon(u"Icons/Media/waveform.svg", 18, 16, u"MqIllustrationAccent"));
  command->children().append(homeview::homeText(slide.editCommandText, 12, false));
  grid.children().append(placedAt(command, 222, 82));
  // The arrows lead from the spoken text to the command and from the command to its result, in
  // the space between the chips and the command (nearer the title they would cross it).
  grid.children().append(illustrationArrow(u"Icons/Navigation/arrow-curved-out.svg", 118.482, 16.3057, 204, 52, 187.3));
  grid.children().append(
      illustrationArrow(u"Icons/Navigation/arrow-curved-back.svg", 105.185, 18.8534, 210, 114, 193.3));
}

}  // namespace

// Every tip is built once, when the tips, their labels, the theme or high contrast change, and
// all of them stay in the tree at the same place: the one shown is opaque, the others are
// transparent (neither drawn nor told to readers). A step then changes only opacities and the slides'
// offsets, which move the drawing and not the layout, so the window is not laid out again every
// time the tips advance.
void HomeView::renderCarousel() {
  Parts& p = parts_;
  if (!p.carouselHost) return;
  if (auto storyboard = std::move(carouselStoryboard_)) storyboard->stop();
  slideCompleted_.revoke();
  carouselBusy_ = false;
  carouselHandlers_.clear();  // the old slides' and arrows'
  p.carouselHost->children().clear();
  p.carouselSlides.clear();
  p.carouselSlideShifts.clear();
  p.carouselSlideHost.reset();
  p.previousTipButton.reset();
  p.nextTipButton.reset();
  const auto& slides = rendered_.carouselSlides;
  if (slides.empty()) {
    restartCarouselTimer();
    return;
  }
  carouselIndex_ %= slides.size();
  const bool dark = p.carouselHost->actualTheme() == winui::ElementTheme::Dark;
  const bool highContrast = homeview::highContrastOn();

  for (std::size_t n = 0; n < slides.size(); ++n) {
    auto slideHost = std::make_shared<winui::Grid>();
    auto slideGrid = std::make_shared<winui::Grid>();
    slideGrid->setWidth(380);
    slideGrid->setHeight(150);
    if (highContrast) {
      fillHighContrastSlide(*slideGrid, slides[n], dark, carouselHandlers_);
    } else {
      fillStandardSlide(*slideGrid, slides[n], dark, carouselHandlers_);
    }
    auto box = std::make_shared<winui::Viewbox>();
    box->setStretch(winui::Stretch::Uniform);
    box->setChild(slideGrid);
    slideHost->children().append(box);
    auto shift = std::make_shared<winui::TranslateTransform>();
    slideHost->setValue(winui::UIElement::RenderTransformProperty(), shift);
    // The tips hold nothing to press (the arrows lie above them), and one transparent and out
    // of the pointer's reach is nothing a reader is told of either.
    slideHost->setIsHitTestVisible(false);
    slideHost->setOpacity(n == carouselIndex_ ? 1 : 0);
    p.carouselHost->children().append(slideHost);
    p.carouselSlides.push_back(slideHost);
    p.carouselSlideShifts.push_back(shift);
  }
  p.carouselSlideHost = p.carouselSlides[carouselIndex_];
  winUI::setAccessibleName(*p.carouselHost, slides[carouselIndex_].accessibleText);

  auto arrows = homeview::horizontalStack();
  arrows->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  arrows->setVerticalAlignment(winui::VerticalAlignment::Top);
  arrows->setMargin({16, 16, 16, 16});
  std::weak_ptr<HomeView> weak = weak_from_this();
  for (int step : {-1, +1}) {
    auto button = winUI::carouselButton(step < 0 ? rendered_.previousTipLabel : rendered_.nextTipLabel,
                                        winUI::CarouselButtonLook::disc);
    button->setName(step < 0 ? u"HomeCarouselPrevious" : u"HomeCarouselNext");
    button->setContent(
        winUI::svgIcon(step < 0 ? u"Icons/Navigation/arrow-left-12.svg" : u"Icons/Navigation/arrow-right-12.svg", 12,
                       12, highContrast ? u"MqTextPrimary" : u""));  // the arrows keep their dark ink on the discs
    // The arrows stay while the tips step, so the one clicked keeps the focus.
    carouselHandlers_.push_back(
        button->click.addRevocable(render_.handler<const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&>(
            [weak, step](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
              auto view = weak.lock();
              if (view && !view->render_.isClosed()) view->stepCarousel(step);
            })));
    (step < 0 ? p.previousTipButton : p.nextTipButton) = button;
    arrows->children().append(winUI::shadowSurface(button, 14, 24, 8, u"MqCarouselButtonShadow"));
  }
  p.carouselHost->children().append(arrows);
  restartCarouselTimer();
}

void HomeView::stepCarousel(int delta) {
  Parts& p = parts_;
  const std::size_t count = p.carouselSlides.size();
  if (count == 0 || carouselBusy_) return;
  if (carouselTimer_) carouselTimer_.stop();
  const auto n = static_cast<std::int64_t>(count);
  const std::size_t outgoing = carouselIndex_;
  carouselIndex_ = static_cast<std::size_t>(((static_cast<std::int64_t>(carouselIndex_) + delta) % n + n) % n);
  const std::size_t incoming = carouselIndex_;
  p.carouselSlideHost = p.carouselSlides[incoming];
  winUI::setAccessibleName(*p.carouselHost, rendered_.carouselSlides[incoming].accessibleText);
  p.carouselSlides[incoming]->setOpacity(1);

  const double width = p.carouselHost->actualWidth();
  if (outgoing == incoming || width <= 0 || !homeview::animationsOn()) {
    if (outgoing != incoming) p.carouselSlides[outgoing]->setOpacity(0);
    restartCarouselTimer();
    return;
  }
  carouselBusy_ = true;
  auto storyboard = std::make_shared<winui::Storyboard>();
  const auto slideAnimation = [&](const std::shared_ptr<winui::TranslateTransform>& shift, double from, double to) {
    auto animation = std::make_shared<winui::DoubleAnimation>();
    animation->setValue(winui::DoubleAnimation::FromProperty(), from);
    animation->setValue(winui::DoubleAnimation::ToProperty(), to);
    animation->setValue(
        winui::Timeline::DurationProperty(),
        winui::Duration{winui::Duration::Kind::TimeSpan, std::chrono::duration_cast<winui::TimeSpan>(slideDuration)});
    animation->setValue(winui::DoubleAnimation::EnableDependentAnimationProperty(), true);
    winui::Storyboard::setTarget(*animation, shift);
    winui::Storyboard::setTargetProperty(*animation, u"X");
    storyboard->children().append(animation);
  };
  slideAnimation(p.carouselSlideShifts[outgoing], 0, -delta * width);
  slideAnimation(p.carouselSlideShifts[incoming], delta * width, 0);
  std::weak_ptr<HomeView> weak = weak_from_this();
  std::weak_ptr<winui::Storyboard> weakStoryboard = storyboard;
  std::weak_ptr<winui::Grid> weakOutgoing = p.carouselSlides[outgoing];
  // One slide runs at a time; the next step's storyboard takes its place.
  slideCompleted_ = storyboard->completed.addRevocable([weak, weakStoryboard,
                                                        weakOutgoing](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed() || !view->carouselStoryboard_ || view->carouselStoryboard_ != weakStoryboard.lock()) {
        return;
      }
      // Both slides back at their place; the one that went out is hidden there.
      if (auto storyboard = std::move(view->carouselStoryboard_)) storyboard->stop();
      if (auto old = weakOutgoing.lock(); old && old != view->parts_.carouselSlideHost) old->setOpacity(0);
      view->carouselBusy_ = false;
      view->restartCarouselTimer();
    });
  });
  carouselStoryboard_ = storyboard;
  storyboard->begin();
}

void HomeView::restartCarouselTimer() {
  if (!carouselTimer_) return;
  carouselTimer_.stop();
  if (!render_.isClosed() && active_ && !carouselPointerOver_ && !carouselFocused_ && !carouselBusy_ &&
      rendered_.carouselSlides.size() >= 2 && homeview::animationsOn()) {
    carouselTimer_.start();
  }
}

}  // namespace murmurquill
