// Operations whose files have not landed yet: each does nothing (or the least that keeps the
// caller honest) until its own file replaces it. A definition is deleted here when its real one
// lands.
#include "tui/app.hpp"

namespace kesa::tui {

void App::tick() {
  if (viewer) viewer->tick();
}

}  // namespace kesa::tui
