// A file the user chose is read before it is uploaded: one that holds no
// readable IODD is refused and costs only itself, a stamp that is not
// verified is warned about and the file still goes, and every file that
// goes is named by the IODD it holds.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/startup_settings.h"
#include "jobs/batch_jobs.h"
#include "sim/iodd_archive.h"
#include "sim/orvel20_upload.h"
#include "sim/orvel45_upload.h"
#include "sim/simulator.h"
#include "support/identity_line.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace {

using testing_support::write_file;
using testing_support::write_zip;

const std::string kProduct = "TL-40 Tower Light";

// Every log line, under the number of the entry it belongs to.
class Recorder : public jobs::EventSink {
 public:
  void report(const jobs::Event& event) override {
    std::lock_guard lock(mutex_);
    if (const auto* line = std::get_if<jobs::LogLine>(&event)) {
      lines_[line->device].push_back(line->kind + ": " + line->message);
    } else if (const auto* done = std::get_if<jobs::DeviceFinished>(&event)) {
      outcomes_[done->device] = tavrin::outcome_name(done->outcome);
      if (done->iodd) given_[done->device] = done->iodd->member;
    }
  }
  std::vector<std::string> lines(int device) const {
    std::lock_guard lock(mutex_);
    const auto it = lines_.find(device);
    return it == lines_.end() ? std::vector<std::string>{} : it->second;
  }
  // The member of the IODD the entry's end says it was given; "" for none.
  std::string given(int device) const {
    std::lock_guard lock(mutex_);
    const auto it = given_.find(device);
    return it == given_.end() ? "" : it->second;
  }
  std::string outcome(int device) const {
    std::lock_guard lock(mutex_);
    const auto it = outcomes_.find(device);
    return it == outcomes_.end() ? "" : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, std::vector<std::string>> lines_;
  std::map<int, std::string> outcomes_;
  std::map<int, std::string> given_;
};

sim::IoddFacts facts_with(sim::IoddFacts::Stamp stamp) {
  sim::IoddFacts facts = sim::iodd_facts_for(kProduct);
  facts.stamp = stamp;
  return facts;
}

// A stored (uncompressed) IODD with one byte of a text changed after the
// archive was written: still well-formed, its CRC-32 no longer right.
void write_damaged(const std::filesystem::path& path, const std::string& member) {
  const std::string xml = sim::make_iodd_xml(kProduct);
  write_zip(path, {{member, xml, /*stored=*/true}});
  std::string bytes = testing_support::read_file(path);
  const std::size_t at = bytes.find("ORVEL Automation");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  write_file(path, bytes);
}

struct LocalCase {
  const char* stem;  // the file is "{stem}.zip", its IODD member "{stem}.xml"
  std::function<void(const std::filesystem::path& file, const std::string& member)> write;
  // The lines told before the upload starts, each with its kind, "{file}"
  // standing for the file as listed; the identity line is checked apart.
  std::vector<std::string> checks;
  const char* stamp;  // the identity line's stamp state; nullptr when refused
};

std::vector<LocalCase> local_cases() {
  std::vector<LocalCase> cases = {
      {"not_an_iodd",
       [](const auto& file, const auto& member) {
         write_zip(file, {{member, "<?xml version=\"1.0\"?><Catalog/>"}, {"readme.txt", "hello"}});
       },
       {"error: {file} holds no IODD: it holds no IODD (no IODevice document among its XML files)"},
       nullptr},
      {"no_xml",
       [](const auto& file, const auto&) {
         write_zip(file, {{"readme.txt", "hello"}});
       },
       {"error: {file} holds no IODD: it holds no XML file"},
       nullptr},
      {"damaged",
       [](const auto& file, const auto& member) { write_damaged(file, member); },
       {"error: {file} holds no IODD: the member damaged.xml is damaged (CRC error)"},
       nullptr},
      {"empty_member",
       [](const auto& file, const auto& member) {
         write_zip(file, {{member, ""}});
       },
       {"error: {file} holds no IODD: its XML file empty_member.xml is empty"},
       nullptr},
      {"empty_file",
       [](const auto& file, const auto&) { write_file(file, ""); },
       {"error: {file} holds no IODD: it is empty"},
       nullptr},
      {"changed",
       [](const auto& file, const auto& member) {
         write_file(file, sim::make_iodd_zip(facts_with(sim::IoddFacts::Stamp::Changed), member));
       },
       {"error: The IODD in {file} does not match its stamp: it was changed after it was checked."},
       "not matching"},
      {"unstamped",
       [](const auto& file, const auto& member) {
         write_file(file, sim::make_iodd_zip(facts_with(sim::IoddFacts::Stamp::Absent), member));
       },
       {"error: The IODD in {file} has no stamp: it was never checked."},
       "absent"},
      {"good",
       [](const auto& file, const auto& member) { write_file(file, sim::make_iodd_zip(kProduct, member)); },
       {},
       "verified"},
  };
  if (testing_support::zip_encryption_supported()) {
    cases.push_back({"encrypted",
                     [](const auto& file, const auto& member) {
                       write_zip(file, {{member, sim::make_iodd_xml(kProduct), false, "secret"}});
                     },
                     {"error: {file} holds no IODD: the member encrypted.xml is encrypted"},
                     nullptr});
  }
  return cases;
}

std::string with_file(std::string line, const std::string& file) {
  const std::string mark = "{file}";
  const auto at = line.find(mark);
  if (at != std::string::npos) line.replace(at, mark.size(), file);
  return line;
}

class LocalIoddCheck : public ::testing::TestWithParam<jobs::Family> {
 protected:
  void SetUp() override {
    nlohmann::json config;
    config["cert_dir"] = (dir_.path() / "certs").string();
    config["orvel45"] = {{"ports", nlohmann::json::array()}, {"octet", 93}};
    config["orvel20"] = {{"ports", nlohmann::json::array()}, {"octet", 94}};
    config["finder"] = {{"port", 0}, {"products", nlohmann::json::array()}};
    world_ = std::make_unique<sim::Simulator>(config);
    tavrin::override_startup_settings({"marbles", world_->finder()->base_url()});
  }

  bool orvel20() const { return GetParam() == jobs::Family::Orvel20; }

  jobs::BatchInputs inputs(std::vector<std::string> selected) const {
    jobs::BatchInputs batch;
    batch.selected = std::move(selected);
    batch.ip_address = (orvel20() ? world_->orvel20() : world_->orvel45())->host();
    batch.family = GetParam();
    batch.install.leave_xml_copy = false;
    return batch;
  }

  // What the master received, by the name it was sent under: the file's
  // name (ORVEL4/5) or its IODD member's (ORVEL20).
  std::vector<std::string> sent() const {
    std::vector<std::string> names;
    if (orvel20()) {
      for (const auto& upload : world_->orvel20_uploads()->uploads()) names.push_back(upload.name);
    } else {
      for (const auto& upload : world_->orvel45_uploads()->uploads())
        names.push_back(upload.parts.back().file_name.value_or(""));
    }
    return names;
  }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingDirectory cwd_{dir_.path()};
  std::unique_ptr<sim::Simulator> world_;
};

// One batch of every case, each file followed by a good one: a refusal
// costs its own file only, and what is warned about still goes.
TEST_P(LocalIoddCheck, EachFileIsReadBeforeItIsSentAndOnlyAFileWithoutAnIoddIsHeldBack) {
  const std::vector<LocalCase> cases = local_cases();
  std::vector<std::string> selected;
  for (const auto& c : cases) {
    const std::string file = std::string(c.stem) + ".zip";
    c.write(dir_.path() / file, std::string(c.stem) + ".xml");
    selected.push_back(file);
  }
  Recorder events;
  jobs::upload_selected_local(inputs(selected), events);

  std::vector<std::string> expected_sent;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const LocalCase& c = cases[i];
    const std::string& file = selected[i];
    SCOPED_TRACE(file);
    const std::vector<std::string> lines = events.lines(static_cast<int>(i + 1));
    // The first line names the file; the checks come before the upload's first line.
    std::vector<std::string> expected = {"info: Uploading local file: " + file};
    for (const auto& check : c.checks) expected.push_back(with_file(check, file));
    if (c.stamp == nullptr) {
      EXPECT_EQ(lines, expected);
      EXPECT_EQ(events.outcome(static_cast<int>(i + 1)), "failed");
      EXPECT_EQ(events.given(static_cast<int>(i + 1)), "");
      continue;
    }
    const std::string upload_line = "info: Uploading " + file + " to " + jobs::display_name(GetParam()) + "...";
    ASSERT_GT(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
    const std::string identity = lines[expected.size()];
    if (std::string(c.stamp) == "verified") {
      EXPECT_EQ(identity, "info: " + testing_support::sim_identity_line(file, kProduct));
    } else {
      EXPECT_EQ(identity.rfind("info: " + file + ": IODD V1.0.0 of ", 0), 0u) << identity;
      EXPECT_TRUE(identity.ends_with(std::string(", stamp ") + c.stamp + ".")) << identity;
    }
    EXPECT_EQ(lines[expected.size() + 1], upload_line);
    EXPECT_EQ(events.outcome(static_cast<int>(i + 1)), "installed");
    EXPECT_EQ(events.given(static_cast<int>(i + 1)), std::string(c.stem) + ".xml") << "its end carries its IODD";
    expected_sent.push_back(std::string(c.stem) + (orvel20() ? ".xml" : ".zip"));
  }
  EXPECT_EQ(sent(), expected_sent) << "only what holds an IODD is sent, in order";
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, LocalIoddCheck, ::testing::Values(jobs::Family::Orvel45, jobs::Family::Orvel20),
                         [](const auto& info) { return info.param == jobs::Family::Orvel45 ? "Orvel45" : "Orvel20"; });

}  // namespace
