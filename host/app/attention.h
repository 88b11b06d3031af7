// The tray's attention state as a host command: the page says whether new mentions wait.
#pragma once
#include "bridge/router.h"

#include <functional>
#include <vector>

namespace host::app {

// set_tray_attention {attention: boolean}, for the window `main`: `show` gets the new state.
std::vector<bridge::Command> attention_commands(std::function<void(bool attention)> show);

} // namespace host::app
