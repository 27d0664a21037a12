// tavrin-sim: simulated ORVEL masters and IODD finder, for trying Tavrin and
// for training without hardware.
//
//   tavrin-sim                      the demo world (see --help)
//   tavrin-sim --config FILE        a world described in a JSON file
//   tavrin-sim --cert-dir DIR       where the test CA goes (default sim-certs)
//   tavrin-sim --request-log FILE   every request received, as JSON lines
//   tavrin-sim --tavrin-started     Tavrin was started beside it (scripts/run-demo)

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/simulator.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void on_signal(int) {
  stop_requested = 1;
}

// Under scripts/run-demo Tavrin is already on its way, pointed at the finder
// and trusting the test CA: telling the user to start it would only confuse.
std::string describe_for(const sim::Simulator& world, bool tavrin_started) {
  std::string text = world.describe();
  if (!tavrin_started) return text;
  const std::size_t how_to_start = text.find("Start Tavrin with:");
  if (how_to_start != std::string::npos) text.erase(how_to_start);
  return text +
         "Tavrin is starting beside the simulator, already pointed at this finder;\n"
         "closing its window stops the simulator too.\n";
}

void print_help() {
  std::cout << "tavrin-sim: simulated ORVEL4/5 and ORVEL20 masters and an IODD finder\n"
               "  --config FILE       JSON description of the masters and the finder\n"
               "  --cert-dir DIR      where the test CA and certificate are written (default sim-certs)\n"
               "  --request-log FILE  append every received request as a JSON line\n"
               "  --demo              the built-in demo world (the default)\n"
               "  --tavrin-started    Tavrin is started beside the simulator (scripts/run-demo does)\n"
               "Masters listen on port 80 of their loopback address (root, or 'unshare -rn').\n"
               "A master's \"replies\" and a finder product's \"search_replies\" and \"download_replies\"\n"
               "script hostile answers (drips, redirects, huge or deep documents, ZIP bombs); a finder\n"
               "product's \"fault\" serves a faulty IODD archive (stamp_changed, stamp_absent,\n"
               "vendor_mismatch, device_mismatch, iodd_crc_error, image_crc_error, encrypted, empty,\n"
               "billion_laughs, external_entity; language_file_first is an honest one).\n";
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json config = nlohmann::json::object();
  bool tavrin_started = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    try {
      if (arg == "--help" || arg == "-h") {
        print_help();
        return 0;
      } else if (arg == "--demo") {
        continue;
      } else if (arg == "--tavrin-started") {
        tavrin_started = true;
      } else if (arg == "--config" && has_value) {
        std::ifstream in(argv[++i]);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[i]);
        nlohmann::json file = nlohmann::json::parse(in);
        file.update(config);  // options given before --config win
        config = std::move(file);
      } else if (arg == "--cert-dir" && has_value) {
        config["cert_dir"] = argv[++i];
      } else if (arg == "--request-log" && has_value) {
        config["request_log"] = argv[++i];
      } else {
        std::cerr << "tavrin-sim: unknown or incomplete option " << arg << "\n";
        print_help();
        return 2;
      }
    } catch (const std::exception& e) {
      std::cerr << "tavrin-sim: " << e.what() << "\n";
      return 2;
    }
  }

  try {
    sim::Simulator world(config);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout << describe_for(world, tavrin_started) << "tavrin-sim ready (Ctrl+C to stop)" << std::endl;
    while (!stop_requested) {
      struct timespec pause = {0, 100'000'000};
      nanosleep(&pause, nullptr);
    }
  } catch (const std::exception& e) {
    std::cerr << "tavrin-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
