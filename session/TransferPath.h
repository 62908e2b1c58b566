// Paths of the file transfer: a transfer's folder joined with a relative path, and the rule
// for relative paths that arrive from the partner.
#pragma once

#include <string>
#include <string_view>

namespace torvix {

// folder + "\" + relative (no second "\" after a folder that ends in one). An empty folder
// names nothing, so the join is empty too and every file operation on it answers kNotFound.
std::string JoinTransferPath(std::string_view folder, std::string_view relative);

// Whether a relative path from the partner may be created below a target folder: valid
// UTF-8 whose "\"-separated components are non-empty, not "." or "..", free of characters
// below 0x20 and of / : * ? " < > |, do not end in "." or " ", and are no device name (CON,
// PRN, AUX, NUL, COM1-9, LPT1-9 and their superscript forms, CONIN$, CONOUT$, in any case,
// with or without an extension). Such a path has no root, no drive, no stream and no way up,
// so the joined path always lies below the folder.
bool IsAcceptablePartnerPath(std::string_view relative);

}  // namespace torvix
