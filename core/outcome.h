#pragma once

// How one device (or one archive) ended in a batch. The jobs report it to
// their caller besides the log lines: the window ignores it, the command
// line turns it into its summary, its JSON events and its exit status.

namespace tavrin {

enum class Outcome {
  Installed,          // the master installed the IODD (with or without warnings)
  AlreadyInstalled,   // the master already held this IODD
  Fetched,            // the archive was stored; nothing was to be installed
  NotFound,           // the finder has no IODD for the product name
  DownloadFailed,     // the finder could not be reached or did not deliver the archive
  ArchiveUnusable,    // the archive is missing, unreadable, cannot be stored, or holds no usable XML
  MasterUnreachable,  // the master could not be reached, the connection failed mid-way, or its
                      // reply broke a transfer limit (time-out, size cap)
  PasswordRefused,    // the master refused the credentials (401)
  UploadRefused,      // the master answered but did not accept the upload, or gave no verdict
                      // that can be read
  NotConfirmed,       // the master took the upload but never confirmed it
  Cancelled,          // the user stopped the run while this device was in hand
  Failed,             // any other failure
};

// A stable lower-case name ("installed", "not-found", ...) for machine-read
// output.
const char* outcome_name(Outcome outcome);

// The device has its IODD: installed, already there, or (fetch only) stored.
bool is_success(Outcome outcome);

}  // namespace tavrin
