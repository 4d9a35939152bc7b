#pragma once

namespace kiv {

struct AppContext;

// Gives every window without an icon of its own the program's icon in the
// sizes the build carries. Without any, windows open without an icon.
void window_icon_install(const AppContext& context);

}  // namespace kiv
