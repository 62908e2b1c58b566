// The desktop that receives the user's input, and the calling thread's attachment to it.
// While a UAC prompt or the logon screen shows, the input desktop is the secure desktop,
// which only a host side with administrator rights can open.
//
// Contract: one thread (the host's stream thread) makes every call; Attach attaches that
// thread. Open looks at the current input desktop, Attach attaches the calling thread to
// the desktop Open found last, and the attachment lasts until the next successful Attach.
#pragma once

#include <string>

namespace torvix {

class IInputDesktop {
 public:
  virtual ~IInputDesktop() = default;
  // Opens the current input desktop; false when it cannot be opened (no right to it).
  // `name` is its name, empty when the name cannot be read.
  virtual bool Open(std::string& name) = 0;
  // Attaches the calling thread to the desktop of the last successful Open.
  virtual bool Attach() = 0;
};

}  // namespace torvix
