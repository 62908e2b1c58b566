/*
 * Asks how to go on when a name exists already and delivers one answer record. The constructor
 * prepares only the text and the transfer id; Create makes the window, its controls and their
 * layout; WindowProc turns the first valid press into the record and posts its address. The record
 * is a member, so the dialog must live until the result has been handled.
 */
#include "apps/win/TransferQuestionDialog.h"

#include "apps/ExplorerModel.h"
#include "apps/win/FileExplorerMessages.h"
#include "core/ConstantTables.h"
#include "core/win/WinText.h"
#include "session/FileTransferManager.h"
#include "ui/win/Toolkit.h"

namespace torvix {

TransferQuestionDialog::TransferQuestionDialog(uint8_t transferId, bool folder, std::string_view relativePath, bool local)
    : question_(TransferQuestionText(folder, relativePath, local)), folder_(folder) {
  // Set here so that a cancelled answer names its transfer as well.
  answer_.transferId = transferId;
}

bool TransferQuestionDialog::Create(HWND parent) {
  using namespace explorer_control;
  // The controls below are children of this window, so it has to exist first.
  if (CreateToolkitChild(*this, parent, WS_BORDER) == nullptr) return false;
  message_ = ::CreateWindowExW(0, L"Static", Utf8ToWideString(question_).c_str(), WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, hwnd,
                               nullptr, ToolkitInstance(), nullptr);
  HWND cancel = CreateButton(Utf8ToWideString(transfer_text::kCancel).c_str(), kQuestionCancel);
  HWND skip = CreateButton(Utf8ToWideString(transfer_text::kSkip).c_str(), kQuestionSkip);
  HWND goOn = CreateButton(Utf8ToWideString(folder_ ? transfer_text::kMerge : transfer_text::kOverwrite).c_str(), kQuestionGoOn);
  forAll_ = ::CreateWindowExW(0, L"Button", Utf8ToWideString(transfer_text::kForAll).c_str(),
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 0, 0, hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kQuestionForAll)), ToolkitInstance(), nullptr);

  auto container = [&](int32_t offset) { return ContainerAnchor(hwnd, offset); };
  layout->AddRule(RuleFor(message_).Top(container(8)).Left(container(8)).Right(container(8)).Size(0, 36).Stretch(true, false));
  // The buttons are chained from the right edge: Cancel covers 8 to 103 units from it, Skip 107 to
  // 202 and the third button 206 to 301. The check box ends 8 further on, at 309.
  layout->AddRule(RuleFor(cancel).Bottom(container(8)).Right(container(8)).Size(95, 23));
  layout->AddRule(RuleFor(skip).Bottom(container(8)).Right(SiblingAnchor(cancel, 4)).Size(95, 23));
  layout->AddRule(RuleFor(goOn).Bottom(container(8)).Right(SiblingAnchor(skip, 4)).Size(95, 23));
  layout->AddRule(
      RuleFor(forAll_).Bottom(container(8)).Left(container(8)).Right(SiblingAnchor(goOn, 8)).Size(160, 18).Stretch(true, false));
  Relayout();
  return true;
}

LRESULT TransferQuestionDialog::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace explorer_control;
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (answered_) return 0;  // the first press stands until the dialog goes
      if (id == kQuestionCancel) {
        // The answer field keeps its initial 0, which equals skip, so a reader has to look at
        // cancelled first.
        answer_.cancelled = true;
      } else if (id == kQuestionSkip || id == kQuestionGoOn) {
        answer_.answer = static_cast<uint8_t>(id == kQuestionSkip ? TransferAnswer::kSkip
                                              : folder_          ? TransferAnswer::kMerge
                                                                 : TransferAnswer::kOverwrite);
        // The box counts only together with a skip, merge or overwrite; after a cancel forAll
        // stays false.
        answer_.forAll = ::SendMessageW(forAll_, BM_GETCHECK, 0, 0) == BST_CHECKED;
      } else {
        // Clicks on the check box land here too. It toggles itself, and the question stays open.
        return 0;
      }
      // Set before the result is posted: a further press must not change the record while its
      // address is on the way.
      answered_ = true;
      PostResult(&answer_);
      return 0;
    }
    case WM_CTLCOLORSTATIC: return BlackOnWhite(wParam);
    default: break;
  }
  return IDialog::WindowProc(window, message, wParam, lParam);
}

}  // namespace torvix
