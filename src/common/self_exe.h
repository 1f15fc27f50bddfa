// Where the running executable lives, so that command lines installed elsewhere can call it back.
#pragma once

#include <string>

namespace zorvane {

// The absolute path of the running executable; "" when it cannot be found.
std::string self_executable_path();

}  // namespace zorvane
