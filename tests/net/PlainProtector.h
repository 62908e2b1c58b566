// A protector that stores secrets as they are, for configuration files in tests.
#pragma once

#include <string>
#include <string_view>

#include "core/ConfigText.h"

namespace torvix::test {

class PlainProtector final : public ISecretProtector {
 public:
  bool Protect(std::string_view clear, std::string& blob) override {
    blob = clear;
    return true;
  }
  bool Unprotect(std::string_view blob, std::string& clear) override {
    clear = blob;
    return true;
  }
};

}  // namespace torvix::test
