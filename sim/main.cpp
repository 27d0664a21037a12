// tavrin-sim: simulated ORVEL masters and IODD finder for demos and tests.
#include <iostream>

int main() {
  std::cerr << "tavrin-sim: no peers yet\n";
  return 1;
}
