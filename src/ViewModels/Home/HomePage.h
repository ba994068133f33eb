#pragma once
// The Home page's model: the Home view model's record brought to the UI thread through the page
// state publisher (the newest of a burst, only when it changed), its commands, and the two ways
// out of the page, which the composition root names.

#include <functional>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "ViewModels/Home/HomePageModel.h"
#include "ViewModels/Home/HomeViewModel.h"

namespace murmurquill {

struct HomePageNavigation {
  std::function<void()> openHistory;
  std::function<void()> openHotkeySettings;
};

// `uiExecutor` outlives the model; the services outlive it until `close`.
std::shared_ptr<IHomePageModel> makeHomePageModel(const HomeViewModelServices& services, ISerialExecutor& uiExecutor,
                                                  HomePageNavigation navigation);

}  // namespace murmurquill
