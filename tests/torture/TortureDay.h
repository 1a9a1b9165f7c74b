#pragma once
// One day at the till in this process, as a host lives it, through the library's exports against
// two simulators (one issues PDF vouchers, the other text vouchers for the printer manager): the
// torture run's scenario. Its invariants are checked as it goes; every breach is one line.
#include <string>
#include <vector>

struct TortureDaySettings {
  std::string Library;     // the library under test
  std::string PdfUrl;      // simulator issuing PDF vouchers
  std::string TextUrl;     // simulator issuing text vouchers
  std::string WorkDir;     // this run's folder (the host's TMPDIR)
  std::string TracePath;   // the fault counter's trace, where the day marks its operations
  std::string LogId;       // of both devices
};

// Runs the day; returns the breaches of the invariants (none: the run passed).
std::vector<std::string> RunTortureDay(const TortureDaySettings& aSettings);
