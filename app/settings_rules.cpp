// The rules that show and hide the family-specific settings.

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "app/iodd_gui.h"
#include "app/pack.h"
#include "core/startup_settings.h"
#include "jobs/family.h"

void IoddGui::toggle_fields() {
  // The frame shown goes to the end of the settings stack, right after the
  // address row, so the family frame is always the third row.
  if (orvel_type.value() == QLatin1String(jobs::kFamilyOrvel20)) {
    pack(settings_layout, password_frame);
    unpack(settings_layout, orvel45_frame);
  } else if (orvel_type.value() == QLatin1String(jobs::kFamilyOrvel45)) {
    pack(settings_layout, orvel45_frame);
    unpack(settings_layout, password_frame);
  }
}

void IoddGui::toggle_password_field() {
  // Exact comparison: nothing trimmed, case counts.
  if (admin_password.value() == QString::fromStdString(tavrin::startup_settings().default_password)) {
    unpack(password_layout, custom_password_label);
    unpack(password_layout, custom_password_entry);
  } else {
    pack(password_layout, custom_password_label);
    pack(password_layout, custom_password_entry);
  }
}

void IoddGui::update_orvel45_password_field() {
  if (orvel45_applied.value().toLower() == QLatin1String("y")) {
    pack(orvel45_layout, orvel45_password_label);
    pack(orvel45_layout, orvel45_password_entry);
  } else {
    unpack(orvel45_layout, orvel45_password_label);
    unpack(orvel45_layout, orvel45_password_entry);
    // A "No" answer discards the typed password; this write is to another
    // value, so it does not run this rule again.
    orvel45_password.set(QString());
  }
}
