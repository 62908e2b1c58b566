// How this machine introduces itself to the partner. Stateless; any thread.
#pragma once

#include <string>

namespace torvix {

class ISystemInformation {
 public:
  virtual ~ISystemInformation() = default;
  // "<user> @ <computer>", or the computer name alone when no interactive user is known;
  // empty when the computer name cannot be read. UTF-8.
  virtual std::string GetMachineName() = 0;
  virtual std::string GetComputerDescription() = 0;  // the same text, at most 255 characters
};

}  // namespace torvix
