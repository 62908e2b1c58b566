// The machine's name for the partner. See ISystemInformation.
#pragma once

#include "platform/ISystemInformation.h"

namespace torvix {

class WinSystemInformation final : public ISystemInformation {
 public:
  std::string GetMachineName() override;
  std::string GetComputerDescription() override;
};

}  // namespace torvix
