/*
 * Opens page view sessions through a factory and keeps them by id until they are closed. Calls
 * that name a session look it up first and then pass the work on; an unknown id is an error for
 * all of them except `close`. Window placement and drag calls go through a second lookup, which
 * also requires the session to have a desktop widget's window side.
 */
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"

#include <stdexcept>
#include <utility>

namespace murmurquill {

namespace {
constexpr std::string_view desktopWidgetViewKind = "desktopWidget";
}

ViewSessionRegistry::ViewSessionRegistry(std::function<bool()> runtimeActive, SessionFactory factory)
    : runtimeActive_(std::move(runtimeActive)), factory_(std::move(factory)) {}

ViewSessionRegistry::~ViewSessionRegistry() { closeAll(); }

OpenedView ViewSessionRegistry::open(std::string_view viewKind, const nlohmann::json& params) {
  if (viewKind != desktopWidgetViewKind) throw std::runtime_error("Unknown Widget view kind");
  // An empty `runtimeActive_` counts as not ready. Both refusals come before the counters move, so
  // they use up no number.
  if (!runtimeActive_ || !runtimeActive_()) throw std::runtime_error("Authenticated runtime is not ready");
  OpenedView opened;
  // The first open gives "desktopWidget-1" with generation 1. If its factory throws, the next open
  // still gets "desktopWidget-2" and generation 2.
  opened.viewSessionId = std::string(viewKind) + "-" + std::to_string(nextIdNumber_++);
  opened.generation = nextGeneration_++;
  std::shared_ptr<IViewSession> session = factory_(opened.viewSessionId, opened.generation, params);
  if (!session) throw std::runtime_error("Unknown Widget view kind");
  // Taken before the session is listed: if the snapshot throws, no id stays behind that the page
  // was never told.
  session->snapshot(opened.initialState);
  sessions_[opened.viewSessionId] = std::move(session);
  return opened;
}

std::shared_ptr<IViewSession> ViewSessionRegistry::find(const std::string& viewSessionId) const {
  const auto it = sessions_.find(viewSessionId);
  if (it == sessions_.end()) throw std::runtime_error("Unknown View session");
  return it->second;
}

// The pointer returned by `find` lives until the end of the statement, so the session survives
// closing itself while it activates.
void ViewSessionRegistry::activate(const std::string& viewSessionId) { find(viewSessionId)->activate(); }

nlohmann::json ViewSessionRegistry::snapshot(const std::string& viewSessionId) {
  nlohmann::json state;
  find(viewSessionId)->snapshot(state);
  return state;
}

nlohmann::json ViewSessionRegistry::invoke(const std::string& viewSessionId, const std::string& method,
                                           const nlohmann::json& params) {
  // The session stays alive through its command even if the command closes the view.
  const std::shared_ptr<IViewSession> session = find(viewSessionId);
  return session->invoke(method, params);
}

void ViewSessionRegistry::close(const std::string& viewSessionId) {
  const auto it = sessions_.find(viewSessionId);
  if (it == sessions_.end()) return;
  // The session leaves the table before it is told to close, so a call back into `close` with the
  // same id finds nothing and returns. The local pointer keeps it alive until its own `close` is
  // done.
  const std::shared_ptr<IViewSession> session = std::move(it->second);
  sessions_.erase(it);
  session->close();
}

IDesktopWidgetWindowSession& ViewSessionRegistry::findDesktopWidgetSession(const std::string& viewSessionId) const {
  const auto it = sessions_.find(viewSessionId);
  // The two session interfaces are unrelated, so the cast succeeds only for an object that
  // implements both. The returned reference does not keep the session alive; it must not be held
  // beyond the session's closing.
  auto* session = it == sessions_.end() ? nullptr : dynamic_cast<IDesktopWidgetWindowSession*>(it->second.get());
  if (session == nullptr) throw std::runtime_error("Unknown Desktop Widget session");
  return *session;
}

void ViewSessionRegistry::placeWidgetCanvas(const std::string& viewSessionId, const DipRect& capsule, float canvasWidth,
                                            float canvasHeight, bool reset) {
  findDesktopWidgetSession(viewSessionId).placeWidgetCanvas(capsule, canvasWidth, canvasHeight, reset);
}

void ViewSessionRegistry::moveCapsule(const std::string& viewSessionId, const DipRect& capsule) {
  findDesktopWidgetSession(viewSessionId).moveCapsule(capsule);
}

void ViewSessionRegistry::continueDrag(const std::string& viewSessionId) {
  findDesktopWidgetSession(viewSessionId).continueDrag();
}

void ViewSessionRegistry::releaseDrag(const std::string& viewSessionId) {
  findDesktopWidgetSession(viewSessionId).releaseDrag();
}

void ViewSessionRegistry::closeAll() {
  // The table is emptied first, so a session that calls the registry while closing cannot change
  // the map being walked, and `empty` is already true.
  auto sessions = std::exchange(sessions_, {});
  for (auto& [id, session] : sessions) session->close();
}

}  // namespace murmurquill
