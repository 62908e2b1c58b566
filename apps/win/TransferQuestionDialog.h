// The explorer's question about a name that exists already: "Die Datei "a.txt" ist bereits
// lokal vorhanden. Wie soll fortgefahren werden?" with "Integrieren" (a folder) or
// "Überschreiben" (a file), "Überspringen", "Abbrechen" and "Für alle Operationen".
//
// Made on any thread (the session's, inside a transfer event) and handed to the explorer,
// which creates and shows it on its UI thread. A button press hands the answer record to the
// result callback (IDialog: from a posted message, so the callback may delete the dialog).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "apps/win/ExplorerObjectMemory.h"
#include "ui/win/Dialogs.h"

namespace torvix {

// The user's answer to one question.
struct TransferQuestionAnswer {
  uint8_t transferId = 0;
  uint8_t answer = 0;  // TransferAnswer: 0 skip, 1 overwrite (a file), 2 merge (a folder)
  bool forAll = false;
  bool cancelled = false;
};

class TransferQuestionDialog final : public IDialog, public ExplorerHeapObject {
 public:
  TransferQuestionDialog(uint8_t transferId, bool folder, std::string_view relativePath, bool local);

  bool Create(HWND parent) override;
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  int32_t GetWidth() const override { return kDialogWidth; }
  int32_t GetHeight() const override { return kDialogHeight; }

  const TransferQuestionAnswer& Answer() const { return answer_; }
  const std::string& Question() const { return question_; }
  bool Folder() const { return folder_; }
  HWND ForAllBox() const { return forAll_; }

 private:
  TransferQuestionAnswer answer_;
  const std::string question_;  // UTF-8
  const bool folder_;
  HWND forAll_ = nullptr;
  bool answered_ = false;
};

}  // namespace torvix
