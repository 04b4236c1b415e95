// Views created by the browser, by view id.
#pragma once

namespace kesa::web {
class ViewStore {};
}  // namespace kesa::web
