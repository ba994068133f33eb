/*
 * Replays a script in place of a real page: load reports the scripted navigation to the context,
 * and the other two calls record what was asked and answer from the script. Each `done` runs
 * before the call that took it returns.
 */
#include "platform/webview/ScriptedWebPage.h"

namespace murmurquill::platform::webview {

void ScriptedWebPage::load(std::shared_ptr<WebPageContext> context) {
  context_ = std::move(context);
  ++loads_;
  if (script_.domContentLoaded) context_->domContentLoaded();
  if (script_.navigationSucceeds) {
    // A failed load carries the scripted status; a successful one passes unknown, whatever
    // failureStatus holds.
    context_->completeNavigation(*script_.navigationSucceeds,
                                 *script_.navigationSucceeds ? WebErrorStatus::unknown : script_.failureStatus);
  }
}

void ScriptedWebPage::executeScript(const std::u16string& script, std::function<void(hresult, std::u16string)> done) {
  scripts_.push_back(script);
  if (failed(script_.scriptFailure)) {
    done(script_.scriptFailure, u"");
  } else {
    done(0, script_.scriptResult);
  }
}

void ScriptedWebPage::callDevToolsMethod(const std::u16string& method, const std::u16string&,
                                         std::function<void(hresult, std::u16string)> done) {
  devToolsMethods_.push_back(method);
  done(script_.devToolsFailure, failed(script_.devToolsFailure) ? u"" : u"{}");
}

}  // namespace murmurquill::platform::webview
