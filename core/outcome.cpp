#include "core/outcome.h"

namespace tavrin {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Installed:
      return "installed";
    case Outcome::AlreadyInstalled:
      return "already-installed";
    case Outcome::Fetched:
      return "fetched";
    case Outcome::NotFound:
      return "not-found";
    case Outcome::DownloadFailed:
      return "download-failed";
    case Outcome::ArchiveUnusable:
      return "archive-unusable";
    case Outcome::MasterUnreachable:
      return "master-unreachable";
    case Outcome::PasswordRefused:
      return "password-refused";
    case Outcome::UploadRefused:
      return "upload-refused";
    case Outcome::NotConfirmed:
      return "not-confirmed";
    case Outcome::Cancelled:
      return "cancelled";
    case Outcome::Failed:
      return "failed";
  }
  return "failed";
}

bool is_success(Outcome outcome) {
  return outcome == Outcome::Installed || outcome == Outcome::AlreadyInstalled || outcome == Outcome::Fetched;
}

}  // namespace tavrin
