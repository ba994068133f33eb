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

}  // namespace
}  // namespace murmurquill
