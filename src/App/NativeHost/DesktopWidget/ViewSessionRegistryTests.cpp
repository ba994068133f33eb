#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill {
namespace {

using nlohmann::json;

class CountingSession final : public IViewSession {
 public:
  explicit CountingSession(std::string id) : id_(std::move(id)) {}
  void snapshot(json& out) override { out = json{{"session", id_}}; }
  void activate() override { ++activations; }
  void close() override { ++closes; }
  json invoke(const std::string& method, const json&) override { return json{{"ran", method}}; }
  int activations = 0;
  int closes = 0;

 private:
  std::string id_;
};

struct RegistryRig {
  bool runtimeActive = true;
  bool failNext = false;
  std::vector<std::shared_ptr<CountingSession>> made;
  ViewSessionRegistry registry{
      [this] { return runtimeActive; },
      [this](const std::string& id, std::uint64_t, const json&) -> std::shared_ptr<IViewSession> {
        if (std::exchange(failNext, false)) throw std::runtime_error("Invalid Widget HWND");
        made.push_back(std::make_shared<CountingSession>(id));
        return made.back();
      }};
};

std::string openFailure(ViewSessionRegistry& registry, std::string_view kind) {
  try {
    registry.open(kind, json::object());
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(ViewSessionRegistryTest, IdsAndGenerationsCountEveryCreationAttempt) {
  RegistryRig rig;
  EXPECT_EQ(openFailure(rig.registry, "DesktopWidget"), "Unknown Widget view kind");
  rig.runtimeActive = false;
  EXPECT_EQ(openFailure(rig.registry, "desktopWidget"), "Authenticated runtime is not ready");
  rig.runtimeActive = true;
  rig.failNext = true;
  EXPECT_EQ(openFailure(rig.registry, "desktopWidget"), "Invalid Widget HWND");
  EXPECT_TRUE(rig.registry.empty());

  const OpenedView first = rig.registry.open("desktopWidget", json::object());
  EXPECT_EQ(first.viewSessionId, "desktopWidget-2") << "the failed creation used a number; the refusals did not";
  EXPECT_EQ(first.generation, 2u);
  EXPECT_EQ(first.initialState, (json{{"session", "desktopWidget-2"}}));
  const OpenedView second = rig.registry.open("desktopWidget", json::object());
  EXPECT_EQ(second.viewSessionId, "desktopWidget-3");
  EXPECT_EQ(second.generation, 3u);
}

TEST(ViewSessionRegistryTest, RequestsRouteByIdUntilTheViewIsClosed) {
  RegistryRig rig;
  const OpenedView opened = rig.registry.open("desktopWidget", json::object());
  rig.registry.activate(opened.viewSessionId);
  EXPECT_EQ(rig.made[0]->activations, 1);
  EXPECT_EQ(rig.registry.invoke(opened.viewSessionId, "desktopWidget.endRecording", json::object()),
            (json{{"ran", "desktopWidget.endRecording"}}));
  rig.registry.close(opened.viewSessionId);
  rig.registry.close(opened.viewSessionId);
  EXPECT_EQ(rig.made[0]->closes, 1);
  EXPECT_THROW(rig.registry.invoke(opened.viewSessionId, "x", json::object()), std::runtime_error);
  EXPECT_THROW(rig.registry.activate("desktopWidget-9"), std::runtime_error);
}

TEST(ViewSessionRegistryTest, CloseAllClosesEverySessionOnce) {
  RegistryRig rig;
  const OpenedView a = rig.registry.open("desktopWidget", json::object());
  rig.registry.open("desktopWidget", json::object());
  rig.registry.closeAll();
  rig.registry.close(a.viewSessionId);
  for (const auto& session : rig.made) EXPECT_EQ(session->closes, 1);
  EXPECT_TRUE(rig.registry.empty());
}

// A widget session as far as the host's window calls go.
class WindowSession final : public IViewSession, public IDesktopWidgetWindowSession {
 public:
  void snapshot(json& out) override { out = json::object(); }
  void activate() override {}
  void close() override {}
  json invoke(const std::string&, const json&) override { return json::object(); }
  void placeWidgetCanvas(const DipRect& capsule, float width, float height, bool reset) override {
    calls.push_back("place " + std::to_string(capsule.width) + " " + std::to_string(static_cast<int>(width)) + "x" +
                    std::to_string(static_cast<int>(height)) + (reset ? " reset" : ""));
  }
  void moveCapsule(const DipRect& capsule) override { calls.push_back("move " + std::to_string(capsule.x)); }
  void continueDrag() override { calls.push_back("continue"); }
  void releaseDrag() override { calls.push_back("release"); }
  std::vector<std::string> calls;
};

TEST(ViewSessionRegistryTest, TheHostsWindowCallsReachOnlyAListedWidgetSession) {
  auto widget = std::make_shared<WindowSession>();
  bool plain = false;
  ViewSessionRegistry registry([] { return true; },
                               [&](const std::string& id, std::uint64_t, const json&) -> std::shared_ptr<IViewSession> {
                                 if (plain) return std::make_shared<CountingSession>(id);
                                 return widget;
                               });
  const std::string id = registry.open("desktopWidget", json::object()).viewSessionId;
  registry.placeWidgetCanvas(id, {426, 454, 200, 48}, 1052, 512, true);
  registry.moveCapsule(id, {7, 8, 200, 48});
  registry.continueDrag(id);
  registry.releaseDrag(id);
  EXPECT_EQ(widget->calls, (std::vector<std::string>{"place 200 1052x512 reset", "move 7", "continue", "release"}));

  plain = true;
  const std::string other = registry.open("desktopWidget", json::object()).viewSessionId;
  for (const std::string& name : {other, std::string("desktopWidget-99")}) {
    try {
      registry.continueDrag(name);
      ADD_FAILURE() << name << " was found";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Unknown Desktop Widget session") << name;
    }
  }
  registry.close(id);
  EXPECT_THROW(registry.moveCapsule(id, {}), std::runtime_error) << "a closed session is no longer found";
  EXPECT_EQ(widget->calls.size(), 4u);
}

}  // namespace
}  // namespace murmurquill
