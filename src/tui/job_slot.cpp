/*
 * Forwards the slot's queries and its finish step to the held `RunningJob` and to `finish_job`,
 * which also receives the slot's kept clipboard.
 */
#include "tui/job_slot.hpp"

namespace kesa::tui {

const ExportProgress* JobSlot::export_progress() const {
  if (!running_ || running_->kind() != RunningJob::Kind::kExport) return nullptr;
  return running_->progress();
}

bool JobSlot::cancel() const {
  if (!running_) return false;
  running_->cancel();
  return true;
}

std::optional<JobReport> JobSlot::finish(ByteWriter* terminal, const ClipboardEnv& env) {
  return finish_job(running_, clipboard_, terminal, env);
}

}  // namespace kesa::tui
