// How the file dialogs present the encrypted backup: a private file of its
// own kind, never filed with the public request and approval files, saved by
// default in the user's Documents folder (not beside the program, where an
// update would take it away).
#pragma once

#include "transfer/public_files_platform.h"

namespace qiv::app {

inline constexpr const char* kBackupFileLabel = "QIV encrypted backup (private)";
inline constexpr const char* kBackupSaveTitle =
    "Save the encrypted backup (private: keep it safe, never upload it to the website)";

inline PublicFileType backupFileType() { return {kBackupFileLabel, {"json"}, kBackupSaveTitle, {}}; }

}  // namespace qiv::app
