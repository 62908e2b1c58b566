// The input desktop through OpenInputDesktop and SetThreadDesktop. See IInputDesktop.
//
// A desktop that a thread is attached to cannot be closed while it is attached, so the
// handle of the attached desktop is kept until the thread moves to another one.
#pragma once

#include "core/win/WinHandle.h"
#include "platform/IInputDesktop.h"

namespace torvix {

class WinInputDesktop final : public IInputDesktop {
 public:
  bool Open(std::string& name) override;
  bool Attach() override;

 private:
  UniqueDesktop opened_;
  UniqueDesktop attached_;
};

}  // namespace torvix
