// Pending export tickets, by ticket text.
#pragma once

namespace kesa::web {
class ExportTicketStore {};
}  // namespace kesa::web
