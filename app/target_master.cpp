/*
 * Builds a comparable master from the raw family code and address, and words the installing line
 * and the question asked when two such masters differ.
 */
#include "app/target_master.h"

#include "core/trim.h"

namespace {

QString shown_family(jobs::Family family) {
  return QString::fromLatin1(jobs::display_name(family));
}

}  // namespace

std::optional<MasterTarget> master_target(const std::string& family_code, const std::string& typed_address) {
  const std::optional<jobs::Family> family = jobs::family_of_code(family_code);
  if (!family) return std::nullopt;
  return MasterTarget{*family, tavrin::trim_whitespace(typed_address)};
}

QString installing_line(const MasterTarget& target) {
  return QStringLiteral("Installing on the %1 master at %2.")
      .arg(shown_family(target.family), QString::fromStdString(target.address));
}

std::optional<QString> another_master_question(const std::optional<MasterTarget>& listed, const MasterTarget& target) {
  // Family and address text must both match: the same address under another family still asks, and
  // so does a host name against its own IP address.
  if (!listed || *listed == target) return std::nullopt;
  return QStringLiteral("The list shows the devices of %1 (%2). Install their IODDs on %3 (%4)?")
      .arg(QString::fromStdString(listed->address), shown_family(listed->family),
           QString::fromStdString(target.address), shown_family(target.family));
}
