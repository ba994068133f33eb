#pragma once
// The Home page's record with the row builders the view model fills it with; the page itself
// includes only HomePageModel.h.

#include "ViewModels/Home/HomePageModel.h"
#include "ViewModels/Recordings/RecordingRowUiState.h"
