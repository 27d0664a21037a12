#pragma once

// Which master a batch writes to, and whether that is the master the shown
// device list came from. The list names products, not a master, so after
// the address or the family changes without a new Get Devices, a batch
// would install one master's devices' IODDs on another without a word.

#include <QString>

#include <optional>
#include <string>

#include "jobs/family.h"

struct MasterTarget {
  jobs::Family family;
  std::string address;  // trimmed, as the jobs use it
  bool operator==(const MasterTarget&) const = default;
};

// The master that the window's family code and the address as typed name;
// nothing for a code of no family.
std::optional<MasterTarget> master_target(const std::string& family_code, const std::string& typed_address);

// "Installing on the ORVEL4/5 master at 127.0.0.45."
QString installing_line(const MasterTarget& target);

// The question to ask before installing on `target` the IODDs of a list
// that `listed` produced; nothing when they are the same master, or when no
// discovery produced the list.
std::optional<QString> another_master_question(const std::optional<MasterTarget>& listed, const MasterTarget& target);
