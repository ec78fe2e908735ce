// The host tools' stand-ins for the installer's platform services used by
// the configuration reader (paths/path_config.h).
#pragma once

namespace tool {

// The current folder the reader sees: the install being read stands for the
// game folder.
constexpr char kStandInGameFolder[] = "c:\\orvex-game";

}  // namespace tool
