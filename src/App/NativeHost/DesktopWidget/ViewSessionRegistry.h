#pragma once
// The table behind the page's "view.open", "view.activate", "view.invoke" and "view.close": one
// session per opened view, named "<view kind>-<n>" with n counted from 1 and given a generation
// counted from 1; neither number is ever reused, not even for an open whose session failed to be
// made (an open refused before that, for an unknown kind or a runtime that is not ready, uses
// none). The only view kind is "desktopWidget". All calls on the UI thread; no lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"

namespace murmurquill {

// One open page session.
class IViewSession {
 public:
  virtual ~IViewSession() = default;
  // Fills `out` with the current view-state document.
  virtual void snapshot(nlohmann::json& out) = 0;
  virtual void activate() = 0;
  // Idempotent.
  virtual void close() = 0;
  virtual nlohmann::json invoke(const std::string& method, const nlohmann::json& params) = 0;
};

// The window side of a desktop widget session, which the host drives while it lays the widget
// out and while the user drags it.
class IDesktopWidgetWindowSession {
 public:
  virtual ~IDesktopWidgetWindowSession() = default;
  virtual void placeWidgetCanvas(const DipRect& capsule, float canvasWidth, float canvasHeight, bool reset) = 0;
  virtual void moveCapsule(const DipRect& capsule) = 0;
  virtual void continueDrag() = 0;
  virtual void releaseDrag() = 0;
};

struct OpenedView {
  std::string viewSessionId;
  std::uint64_t generation = 0;
  nlohmann::json initialState;
};

class ViewSessionRegistry {
 public:
  // Makes the session of an open (its errors propagate to the page's request).
  using SessionFactory = std::function<std::shared_ptr<IViewSession>(
      const std::string& viewSessionId, std::uint64_t generation, const nlohmann::json& params)>;

  ViewSessionRegistry(std::function<bool()> runtimeActive, SessionFactory factory);
  ~ViewSessionRegistry();
  ViewSessionRegistry(const ViewSessionRegistry&) = delete;
  ViewSessionRegistry& operator=(const ViewSessionRegistry&) = delete;

  // Throws std::runtime_error "Unknown Widget view kind" or "Authenticated runtime is not ready".
  OpenedView open(std::string_view viewKind, const nlohmann::json& params);
  // Throw std::runtime_error "Unknown View session" for an id not listed.
  void activate(const std::string& viewSessionId);
  // The session's current view-state document, for a page that takes up a session it had opened.
  nlohmann::json snapshot(const std::string& viewSessionId);
  nlohmann::json invoke(const std::string& viewSessionId, const std::string& method, const nlohmann::json& params);
  // Nothing for an id not listed.
  void close(const std::string& viewSessionId);
  void closeAll();

  // The desktop widget session of the id: std::runtime_error "Unknown Desktop Widget session" for
  // an id not listed or a session of another kind. The four calls below find it first.
  IDesktopWidgetWindowSession& findDesktopWidgetSession(const std::string& viewSessionId) const;
  void placeWidgetCanvas(const std::string& viewSessionId, const DipRect& capsule, float canvasWidth,
                         float canvasHeight, bool reset);
  void moveCapsule(const std::string& viewSessionId, const DipRect& capsule);
  void continueDrag(const std::string& viewSessionId);
  void releaseDrag(const std::string& viewSessionId);
  bool empty() const noexcept { return sessions_.empty(); }

 private:
  std::shared_ptr<IViewSession> find(const std::string& viewSessionId) const;

  std::function<bool()> runtimeActive_;
  SessionFactory factory_;
  std::unordered_map<std::string, std::shared_ptr<IViewSession>> sessions_;
  std::uint64_t nextIdNumber_ = 1;
  std::uint64_t nextGeneration_ = 1;
};

}  // namespace murmurquill
