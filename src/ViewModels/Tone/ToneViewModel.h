#pragma once
// The Tone page's model over the tone data session: the session's records turned into the page's
// own and back, the localizer's texts, the icon cache and the share receipts of one account.
// Made by the composition root; the page sees it only as `tonepage::ITonePageModel`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/System/ShellIconResolver.h"
#include "ViewModels/Tone/TonePageModel.h"
#include "ViewModels/Tone/ToneShareReceipts.h"

namespace murmurquill {

// The icon the icon resolver has cached for an application key, if any.
using ToneIconLookup = std::function<std::optional<AppIcon>(const std::string& appKey)>;

// The session, localizer and receipts must outlive the model (or its `close`). The catalogue
// reaches the page's observers through the page state publisher on `uiExecutor`, which the model
// keeps for as long as it lives.
std::shared_ptr<tonepage::ITonePageModel> makeTonePageModel(IToneDataSession& session,
                                                            const IStringLocalizer& localizer,
                                                            IToneShareReceipts& receipts, std::string accountKey,
                                                            ToneIconLookup iconLookup,
                                                            std::shared_ptr<ISerialExecutor> uiExecutor);

// The conversions between the session's records and the page's, for the model and its tests.
namespace tonepage {
TonePreset toPage(const ::murmurquill::TonePreset& preset);
ToneApp toPage(const ::murmurquill::ToneApp& app);
ToneCatalog toPage(const ::murmurquill::ToneCatalog& catalog);
ToneTextExample toPage(const ::murmurquill::ToneTextExample& example);
LearnedToneRule toPage(const ::murmurquill::LearnedToneRule& rule);
std::vector<LearnedToneRule> toPage(const std::vector<::murmurquill::LearnedToneRule>& rules);
::murmurquill::TonePreset toSession(const TonePreset& preset);
::murmurquill::ToneTextExample toSession(const ToneTextExample& example);
}  // namespace tonepage

}  // namespace murmurquill
