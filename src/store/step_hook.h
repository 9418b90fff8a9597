// The seam through which tests watch and fail a store's operations. Production code opens its
// connections without a hook.
#pragma once

namespace wendral::store {

enum class StoreStep {
  open,          // before a connection is opened
  prepare,       // before a statement is compiled
  step,          // before a statement runs one step
  begin,         // before a transaction begins
  commit,        // before a transaction commits
  after_commit,  // after a commit succeeded: the row is on disk, nothing is sent yet
};

class StepHook {
 public:
  virtual ~StepHook() = default;
  // Called at every step of every connection opened with this hook, on the caller's thread.
  // Throwing fails the operation (for `after_commit`, the commit itself stands).
  virtual void on(StoreStep step) = 0;
};

}  // namespace wendral::store
