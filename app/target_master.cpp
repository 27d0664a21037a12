#include "app/target_master.h"

#include "core/trim.h"
#include "jobs/family.h"

namespace {

QString family_name(const std::string& code) {
  const std::optional<jobs::Family> family = jobs::family_of_code(code);
  return family ? QString::fromLatin1(jobs::display_name(*family)) : QString::fromStdString(code);
}

}  // namespace

MasterTarget master_target(const std::string& family_code, const std::string& typed_address) {
  return {family_code, tavrin::trim_whitespace(typed_address)};
}

QString installing_line(const MasterTarget& target) {
  return QStringLiteral("Installing on the %1 master at %2.")
      .arg(family_name(target.family_code), QString::fromStdString(target.address));
}

std::optional<QString> another_master_question(const std::optional<MasterTarget>& listed, const MasterTarget& target) {
  if (!listed || *listed == target) return std::nullopt;
  return QStringLiteral("The list shows the devices of %1 (%2). Install their IODDs on %3 (%4)?")
      .arg(QString::fromStdString(listed->address), family_name(listed->family_code),
           QString::fromStdString(target.address), family_name(target.family_code));
}
