// Selection sessions, by selection id.
#pragma once

namespace kesa::web {
class SelectionStore {};
}  // namespace kesa::web
