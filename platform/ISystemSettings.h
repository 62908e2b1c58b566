// Desktop effects switched off while a session shows this desktop to a partner.
//
// Contract: one thread (the on-screen display's). Apply saves the user's settings and
// switches them off; calling it again while active changes nothing. Restore puts back what
// Apply saved and does nothing when Apply has not run.
#pragma once

namespace torvix {

class ISystemSettings {
 public:
  virtual ~ISystemSettings() = default;
  virtual void Apply() = 0;
  virtual void Restore() = 0;
  virtual bool IsActive() const = 0;
};

}  // namespace torvix
