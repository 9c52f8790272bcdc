// CheckUpdates: asks the maker's server whether a newer build exists, and takes the ad
// settings the manifest carries.
#pragma once

#include <QString>

namespace vorlentix::online {

class UpdateWindow;

// The package the last announcing manifest named (a plain file name in the server's
// /files/ folder), and the SHA-256 it must have (line 7; empty when the manifest had none).
extern QString UpdateFile;
extern QString UpdateDigest;

// Fetches and evaluates the manifest; with `showResult` every outcome gets a balloon, the
// newer build always does. Errors in the manifest's lines (a missing line, a value that
// does not convert) leave the check where they happen and reach the caller.
void CheckUpdates(bool showResult, UpdateWindow& window);

} // namespace vorlentix::online
