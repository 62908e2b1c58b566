// Unicode text on the system clipboard.
//
// Contract: any thread may call; the system clipboard serialises the calls. When another
// thread or process keeps the clipboard open (beyond a few short attempts), GetText returns
// an empty text and SetText does nothing (and says so).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace torvix {

class IClipboardIntegrator {
 public:
  virtual ~IClipboardIntegrator() = default;
  virtual bool HasText() = 0;
  // The clipboard's text as UTF-8, cut on a character boundary to at most maxBytes bytes;
  // empty when there is none or the clipboard is busy.
  virtual std::string GetText(size_t maxBytes) = 0;
  // As GetText, but nothing when the clipboard could not be opened (another program holds
  // it for a moment) or its text could not be had: a busy clipboard is not an empty one.
  virtual std::optional<std::string> ReadText(size_t maxBytes) = 0;
  // Replaces the clipboard contents with the UTF-8 text (an empty text is put as an empty
  // Unicode text). False when the clipboard was busy or refused the text.
  virtual bool SetText(const char* utf8, size_t length) = 0;
};

}  // namespace torvix
